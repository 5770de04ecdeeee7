/*
 * Drives ProcessFailures through scripted scenarios, with a clock the test moves, and checks the
 * remedy returned for each failure report. An unresponsive spell earns one reload and then nothing
 * until the page answers or a new control is made. Renderer exits reload, but the third within a
 * minute rebuilds and starts the count again. Browser exits rebuild, and a third rebuild within
 * ten minutes gives up. Every span is measured in steady time, and the wall clock plays no part.
 */
#include "shell/desktop/win32/webview2_failures.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace halvoro::desktop::win32 {

// Lets gtest print a Remedy by name in failure messages. The array is indexed by the enum's
// underlying value, so its order has to follow the enum's order.
void PrintTo(Remedy remedy, std::ostream* out) {
    constexpr const char* NAMES[] = {"nothing", "reload", "rebuild", "give_up"};
    *out << NAMES[static_cast<int>(remedy)];
}

namespace {

using namespace std::chrono_literals;

// Time set by the test. Its pauses pass at once, as they never end early without a stop.
class SetClock final : public platform::Clock {
public:
    // Both clocks return only what the test has stored, so time moves only when a step sets it or
    // a pause passes.
    std::chrono::system_clock::time_point now() override { return wall; }
    std::chrono::steady_clock::time_point steady_now() override { return steady; }
    // A stop already requested returns false and leaves time unmoved; otherwise both clocks jump
    // by the whole duration and the pause reports that it ran in full.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        if (stop.stop_requested()) {
            return false;
        }
        wall += duration;
        steady += duration;
        return true;
    }

    // Starts at a fixed wall time far from the epoch, leaving room for the hour taken off before
    // each step in the last scenario.
    std::chrono::system_clock::time_point wall{std::chrono::seconds(1'700'000'000)};
    // Each step overwrites this from Step::at, so steady time starts at zero in every scenario.
    std::chrono::steady_clock::time_point steady{};
};

// Only the first three events return a remedy; page_answered and control_made are only reported,
// and their steps expect nothing.
enum class Event { browser_exited, renderer_exited, unresponsive, page_answered, control_made };

struct Step {
    Event event;
    int at; // seconds of steady time
    // The remedy the call must return; nothing for the two events that return none.
    Remedy remedy;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    bool wall_clock_set_back = false; // by an hour before each step
};

using enum Event;
using enum Remedy;

TEST(ProcessFailures, RecoversOverALongLifeAndGivesUpOnlyOnARuntimeThatKeepsDying) {
    // A worked example: in the ten-minute case, rebuilds at 0 and 5 s are followed by an exit at
    // 599 s, still within 600 s of the first, so it gives up. Exits 360 s apart never put three in
    // any 600 s window, so each one rebuilds. In the renderer case, the exit at 22 s is the third
    // within a minute and calls for a rebuild, which is the third rebuild within ten minutes, so
    // the answer is give_up.
    const Scenario scenarios[] = {
        {"a_busy_renderer_reported_for_fifteen_seconds_is_one_reload",
         {{unresponsive, 0, reload},
          {unresponsive, 3, nothing},
          {unresponsive, 6, nothing},
          {unresponsive, 9, nothing},
          {unresponsive, 12, nothing},
          {unresponsive, 15, nothing},
          {page_answered, 16, nothing},
          // The page answered: a later report is another spell.
          {unresponsive, 100, reload},
          {unresponsive, 103, nothing}}},
        {"a_new_control_ends_the_spell",
         {{unresponsive, 0, reload}, {control_made, 1, nothing}, {unresponsive, 2, reload}}},
        {"spells_never_count_toward_a_rebuild",
         {{renderer_exited, 0, reload},
          {unresponsive, 1, reload},
          {unresponsive, 2, nothing},
          {page_answered, 3, nothing},
          {unresponsive, 4, reload},
          {page_answered, 5, nothing},
          {unresponsive, 6, reload},
          {page_answered, 7, nothing},
          {renderer_exited, 8, reload}}},
        {"browser_exits_a_few_seconds_apart_are_each_rebuilt",
         {{browser_exited, 0, rebuild}, {browser_exited, 5, rebuild}}},
        {"the_third_browser_exit_within_ten_minutes_gives_up",
         {{browser_exited, 0, rebuild},
          {browser_exited, 5, rebuild},
          {browser_exited, 599, give_up}}},
        {"browser_exits_spread_over_a_long_life_are_each_rebuilt",
         {{browser_exited, 0, rebuild},
          {browser_exited, 360, rebuild},
          {browser_exited, 720, rebuild},
          {browser_exited, 1080, rebuild},
          {browser_exited, 1440, rebuild}}},
        {"the_third_renderer_exit_within_a_minute_rebuilds_and_starts_the_count_again",
         {{renderer_exited, 0, reload},
          {renderer_exited, 10, reload},
          {renderer_exited, 20, rebuild},
          {renderer_exited, 30, reload},
          {renderer_exited, 40, reload}}},
        {"renderer_exits_a_minute_apart_are_each_reloaded",
         {{renderer_exited, 0, reload},
          {renderer_exited, 60, reload},
          {renderer_exited, 120, reload},
          {renderer_exited, 180, reload}}},
        {"a_rebuild_for_renderer_exits_counts_toward_giving_up",
         {{browser_exited, 0, rebuild},
          {browser_exited, 10, rebuild},
          {renderer_exited, 20, reload},
          {renderer_exited, 21, reload},
          {renderer_exited, 22, give_up}}},
        // Failures long past in steady time, though the wall clock says they are to come.
        {"spans_are_steady_time_whatever_the_wall_clock_does",
         {{browser_exited, 0, rebuild},
          {browser_exited, 660, rebuild},
          {browser_exited, 1320, rebuild},
          {renderer_exited, 1400, reload},
          {renderer_exited, 1500, reload},
          {renderer_exited, 1600, reload}},
         true},
    };
    for (const Scenario& scenario : scenarios) {
        // A fresh clock and tracker for each scenario, so no failure history carries over from one
        // scenario to the next.
        auto clock = std::make_shared<SetClock>();
        ProcessFailures failures(clock);
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            // Steady time is set to the step's absolute second rather than advanced, so the gaps
            // between steps are the differences of their 'at' values.
            clock->steady = std::chrono::steady_clock::time_point(std::chrono::seconds(step.at));
            if (scenario.wall_clock_set_back) {
                // Moving the wall clock an hour earlier before each step makes earlier failures
                // look as if they lie in the future; only steady time gives the real gaps.
                clock->wall -= 1h;
            }
            // Starts as nothing, so the two events that return no remedy are checked against
            // nothing.
            Remedy remedy = nothing;
            switch (step.event) {
            case browser_exited:
                remedy = failures.browser_exited();
                break;
            case renderer_exited:
                remedy = failures.renderer_exited();
                break;
            case unresponsive:
                remedy = failures.renderer_unresponsive();
                break;
            case page_answered:
                failures.page_answered();
                break;
            case control_made:
                failures.control_made();
                break;
            }
            // Names the scenario, the step counted from 1, and its steady second, so a failure
            // points straight at its row.
            EXPECT_EQ(remedy, step.remedy)
                << scenario.name << ", step " << i + 1 << " at " << step.at << " s";
        }
    }
}

} // namespace
} // namespace halvoro::desktop::win32
