#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace halvoro::shell {

// The event loop's queue of work posted from any thread: the one place that keeps the
// contract for posted work that desktop.hpp states (order, quit, a job that throws). Each
// desktop wakes its own loop: the queue calls `wake` when work arrives at an empty queue
// while the loop is open, and the loop then calls run_pending.
class PostQueue {
public:
    using Wake = std::function<void()>;

    // Any thread. `wake` runs under the queue's lock, so it must not take a lock that is
    // held around calls into this queue.
    void post(std::function<void()> work);

    // The loop thread, once the loop has reported ready: from now on arriving work wakes it,
    // and it is woken at once when work is waiting already.
    void open(Wake wake);

    // The loop thread: runs the work queued so far, one job at a time in the order it was
    // posted, asking `stop` before each; once `stop` says the loop is ending the rest is
    // dropped unrun. What these jobs post waits for the next wake-up, so the loop's other
    // events come in between. A job that throws ends the program through fatal().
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
