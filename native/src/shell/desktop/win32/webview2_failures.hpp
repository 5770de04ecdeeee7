#pragma once

// What the web view does when the runtime's processes fail, over a program's long life: it
// may run for weeks, started at sign-in, so failures count within a span of steady time,
// never once for the whole life. Event-loop thread.

#include "platform/clock.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace halvoro::desktop::win32 {

// A renderer that exits this often within the span is not reloaded again: the control is made
// anew instead.
inline constexpr std::size_t RENDERER_EXITS_FOR_REBUILD = 3;
inline constexpr std::chrono::seconds RENDERER_EXIT_SPAN{60};
// Controls made anew this often within the span: the runtime keeps dying, and the program
// says so and ends.
inline constexpr std::size_t REBUILDS_FOR_GIVING_UP = 3;
inline constexpr std::chrono::minutes REBUILD_SPAN{10};

enum class Remedy {
    nothing,
    reload,  // the page, in the same control
    rebuild, // a new environment and control
    give_up, // RUNTIME_STOPPED_TEXT, and the program ends
};

class ProcessFailures {
public:
    explicit ProcessFailures(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

    // The control is dead.
    Remedy browser_exited();
    // The runtime has started a new renderer, showing its own error page.
    Remedy renderer_exited();
    // The runtime repeats this every few seconds until the renderer answers; a busy system is
    // one cause. One reload for the whole spell, and it never counts as a failure.
    Remedy renderer_unresponsive();
    // The page spoke: its renderer answers, and a later report is a new spell.
    void page_answered() { unresponsive_ = false; }
    // A new control, with a renderer of its own.
    void control_made() { unresponsive_ = false; }

private:
    using Times = std::vector<std::chrono::steady_clock::time_point>;
    // Notes a failure now; whether it is the `limit`th within `span`.
    bool reached(Times& times, std::chrono::steady_clock::duration span, std::size_t limit);
    Remedy rebuild();

    std::shared_ptr<platform::Clock> clock_;
    Times renderer_exits_;
    Times rebuilds_;
    bool unresponsive_ = false;
};

} // namespace halvoro::desktop::win32
