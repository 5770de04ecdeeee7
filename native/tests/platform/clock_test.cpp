// The system's clock against the contract tunnel control and the web view rely on: a pause
// reports whether it ran in full, a stop request before or during it ends it at once, and
// steady time moves on by at least every full pause.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace halvoro::platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Far longer than any test may take: a pause that was not cut short would show.
constexpr auto LONG_PAUSE = 10min;

TEST(SystemClock, StopAfterAFullPauseLeavesItReportedFull) {
    std::stop_source stop;
    const auto start = Steady::now();
    const bool full = system_clock()->sleep_for(20ms, stop.get_token());
    stop.request_stop();
    EXPECT_TRUE(full);
    EXPECT_GE(Steady::now() - start, 20ms);
    EXPECT_FALSE(system_clock()->sleep_for(LONG_PAUSE, stop.get_token())) << "the next pause";
}

TEST(SystemClock, StopBeforeThePauseReportsFalseAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(system_clock()->sleep_for(LONG_PAUSE, stop.get_token()));
}

TEST(SystemClock, StopDuringThePauseEndsItAndReportsFalse) {
    std::stop_source stop;
    std::promise<void> pausing;
    auto paused = std::async(std::launch::async, [&] {
        pausing.set_value();
        return system_clock()->sleep_for(LONG_PAUSE, stop.get_token());
    });
    pausing.get_future().wait();
    stop.request_stop();
    ASSERT_EQ(paused.wait_for(1min), std::future_status::ready) << "the stop did not end it";
    EXPECT_FALSE(paused.get());
}

TEST(SystemClock, PausesWithoutAStopSourceRunInFull) {
    const auto start = Steady::now();
    EXPECT_TRUE(system_clock()->sleep_for(5ms, {}));
    EXPECT_GE(Steady::now() - start, 5ms);
}

TEST(SystemClock, SteadyTimeMovesOnByAtLeastAFullPause) {
    const auto before = system_clock()->steady_now();
    ASSERT_TRUE(system_clock()->sleep_for(5ms, {}));
    EXPECT_GE(system_clock()->steady_now() - before, 5ms);
}

} // namespace
} // namespace halvoro::platform
