/*
 * Requests from later starts reach the handler through deliver, or are counted until
 * on_show_request sets one and replays them. The mutex is held across each handler call, so calls
 * never overlap.
 */
#include "platform/single_instance.hpp"

namespace halvoro::platform {

void SingleInstance::on_show_request(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    for (; pending_ > 0; --pending_) {
        handler_();
    }
}

void SingleInstance::set_reply(std::string line) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(line);
}

std::string SingleInstance::reply() {
    std::lock_guard lock(mutex_);
    return reply_;
}

void SingleInstance::stop_taking_requests() {
    std::lock_guard lock(mutex_);
    ending_ = true;
}

bool SingleInstance::deliver() {
    std::lock_guard lock(mutex_);
    // Once stop_taking_requests has run, requests are refused rather than counted.
    if (ending_) {
        return false;
    }
    if (handler_) {
        handler_();
    } else {
        ++pending_;
    }
    return true;
}

} // namespace halvoro::platform
