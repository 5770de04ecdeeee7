#include "platform/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace halvoro::platform {
namespace {

// Portable: the standard library's clock and an interruptible wait serve both builds.
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() override {
        return std::chrono::system_clock::now();
    }

    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Nothing notifies but the stop request, so only it ends the wait early. The wait
        // gives its predicate's last value, which must therefore be the stop request itself:
        // true when the request ended (or came before) the pause.
        return !wake.wait_for(lock, stop, duration, [&stop] { return stop.stop_requested(); });
    }
};

} // namespace

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace halvoro::platform
