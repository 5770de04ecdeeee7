#include "shell/post_queue.hpp"

#include <utility>

namespace halvoro::shell {

void PostQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return;
    }
    const bool first = queue_.empty();
    queue_.push_back(std::move(work));
    // One wake-up per batch: the loop empties the queue before it sleeps again.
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

std::optional<std::function<void()>> PostQueue::take_one() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        return std::nullopt;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    return work;
}

std::deque<std::function<void()>> PostQueue::take_all() {
    std::deque<std::function<void()>> batch;
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    return batch;
}

void PostQueue::run_pending(const std::function<bool()>& stop) {
    while (!stop()) {
        auto work = take_one();
        if (!work) {
            return;
        }
        (*work)();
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
