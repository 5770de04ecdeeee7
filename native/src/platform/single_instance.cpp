#include "platform/single_instance.hpp"

namespace halvoro::platform {

void SingleInstance::on_show_request(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    for (; pending_ > 0; --pending_) {
        handler_();
    }
}

void SingleInstance::deliver() {
    std::lock_guard lock(mutex_);
    if (handler_) {
        handler_();
    } else {
        ++pending_;
    }
}

} // namespace halvoro::platform
