#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace halvoro::shell {

// The event loop's queue of work posted from any thread, run on the loop in the order it was
// posted. Each desktop wakes its own loop: the queue calls `wake` when work arrives at an
// empty queue while the loop is open. Once the loop has ended, what is queued and whatever
// is posted later is dropped.
class PostQueue {
public:
    using Wake = std::function<void()>;

    // Any thread. `wake` runs under the queue's lock, so it must not take a lock that is
    // held around calls into this queue.
    void post(std::function<void()> work);

    // The loop thread, as the loop starts: from now on arriving work wakes it, and it is
    // woken at once when work is waiting already.
    void open(Wake wake);

    // The loop thread: the oldest work, or the whole batch.
    std::optional<std::function<void()>> take_one();
    std::deque<std::function<void()>> take_all();

    // The loop thread: runs the work one at a time until the queue is empty or, asked
    // before each, `stop` says the loop is ending (what is left is then dropped with it).
    void run_pending(const std::function<bool()>& stop);

    // The loop has ended: drops what is queued and all that is posted later.
    void end();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    Wake wake_;
    bool ended_ = false;
};

} // namespace halvoro::shell
