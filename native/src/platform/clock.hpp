#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace halvoro::platform {

// Wall-clock time, steady time and pauses. Tunnel control sleeps for tens of seconds at a
// time; tests replace this with a virtual clock, and a teardown cuts a pause short through
// `stop`.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    // Never goes back, whatever is done to the wall clock: for spans between events.
    virtual std::chrono::steady_clock::time_point steady_now() = 0;
    // Pauses for `duration`; returns false, at once or as soon as it happens, when `stop`
    // is requested, and true after a full pause.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The system's clock and real pauses.
std::shared_ptr<Clock> system_clock();

} // namespace halvoro::platform
