/*
 * Turns each failure report from the runtime's processes into one remedy: do nothing, reload,
 * rebuild, or give up. Renderer exits within a sliding span escalate to a rebuild, and rebuilds
 * within their own span escalate to giving up. Unresponsive reports get one reload per spell.
 */
#include "shell/desktop/win32/webview2_failures.hpp"

namespace halvoro::desktop::win32 {

Remedy ProcessFailures::browser_exited() {
    return rebuild();
}

Remedy ProcessFailures::renderer_exited() {
    // An exit ends any unresponsive spell, so a later unresponsive report gets its own reload.
    unresponsive_ = false;
    // With 3 in 60 s: exits at 0 s and 20 s reload, and a third at 40 s rebuilds. Clearing the
    // list makes the next exit start a fresh count.
    if (reached(renderer_exits_, RENDERER_EXIT_SPAN, RENDERER_EXITS_FOR_REBUILD)) {
        renderer_exits_.clear();
        return rebuild();
    }
    return Remedy::reload;
}

Remedy ProcessFailures::renderer_unresponsive() {
    if (unresponsive_) {
        return Remedy::nothing;
    }
    unresponsive_ = true;
    return Remedy::reload;
}

bool ProcessFailures::reached(Times& times, std::chrono::steady_clock::duration span,
                              std::size_t limit) {
    const auto now = clock_->steady_now();
    // Times at least `span` old drop out before the new one counts, so the window slides with each
    // report.
    std::erase_if(times, [&](auto at) { return now - at >= span; });
    times.push_back(now);
    return times.size() >= limit;
}

Remedy ProcessFailures::rebuild() {
    return reached(rebuilds_, REBUILD_SPAN, REBUILDS_FOR_GIVING_UP) ? Remedy::give_up
                                                                    : Remedy::rebuild;
}

} // namespace halvoro::desktop::win32
