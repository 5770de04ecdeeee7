#include "platform/clock.hpp"

#include <algorithm>
#include <thread>

namespace halvoro::platform {
namespace {

using namespace std::chrono_literals;

// How often a pause looks at its stop request: what a teardown may wait beyond it.
constexpr auto STOP_CHECK_INTERVAL = 10ms;

// Portable: the standard library's clocks serve both builds. A pause sleeps in short slices
// and looks at the stop request between them, rather than waiting on a condition variable
// that the request wakes through a stop callback: that wake-up hung now and then in the
// MinGW build (under Wine).
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() override {
        return std::chrono::system_clock::now();
    }

    std::chrono::steady_clock::time_point steady_now() override {
        return std::chrono::steady_clock::now();
    }

    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        const auto end = std::chrono::steady_clock::now() + duration;
        for (;;) {
            if (stop.stop_requested()) {
                return false;
            }
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return true;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, STOP_CHECK_INTERVAL));
        }
    }
};

} // namespace

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace halvoro::platform
