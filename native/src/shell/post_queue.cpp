#include "shell/post_queue.hpp"

#include "shell/fatal.hpp"

#include <utility>

namespace halvoro::shell {

void PostQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return; // destroyed on return, outside the lock
    }
    const bool first = queue_.empty();
    queue_.push_back(std::move(work));
    // One wake-up per batch: the loop takes the whole queue when it runs.
    if (first && wake_) {
        wake_();
    }
}

void PostQueue::open(Wake wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    if (!queue_.empty() && wake_) {
        wake_();
    }
}

void PostQueue::run_pending(const std::function<bool()>& stop) {
    if (stop()) {
        return;
    }
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    for (auto& work : batch) {
        if (stop()) {
            break; // the rest goes with `batch`, outside the lock
        }
        run_or_fatal(work, "posted work failed");
        work = nullptr; // what the job holds goes with it, before the next one runs
    }
}

void PostQueue::end() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        wake_ = nullptr;
        dropped.swap(queue_);
    }
    // Destroyed outside the lock: dropped work may hold replies, which post.
}

} // namespace halvoro::shell
