#include "app/tray.hpp"

#include "app/connect.hpp"
#include "platform/single_instance.hpp"
#include "state/app_state.hpp"

namespace halvoro::app {
namespace {

// A start from now on would ask this copy to show a window it is about to close: it waits
// for this copy's end and runs instead.
void stop_taking_later_starts(shell::App& app) {
    if (const auto claim = app.state<platform::SingleInstance>()) {
        claim->stop_taking_requests();
    }
}

} // namespace

std::optional<shell::Window> get_main_window(shell::App& app) {
    return app.get_window(MAIN_WINDOW);
}

void show_main_window(shell::App& app) {
    if (auto window = get_main_window(app)) {
        (void)window->show();
        (void)window->set_focus();
    }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
    // One toggle per click: on the release, so press and release together toggle once.
    if (event.kind != shell::TrayIconEvent::Kind::click ||
        event.button != shell::MouseButton::left ||
        event.button_state != shell::MouseButtonState::up) {
        return;
    }
    auto window = get_main_window(app);
    if (!window) {
        return;
    }
    const auto visible = window->is_visible();
    if (visible && *visible) {
        (void)window->hide();
    } else {
        (void)window->show();
        (void)window->set_focus();
    }
}

void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event,
                        const std::shared_ptr<const Services>& services) {
    const auto state = app.state<state::AppState>();
    if (event.id == "show") {
        show_main_window(app);
    } else if (event.id == "connect") {
        auto copy = state->read([](const auto& f) -> std::optional<ConnectCopy> {
            if (f.connected || !f.user) {
                return std::nullopt;
            }
            return copy_for_connect(f);
        });
        if (copy) {
            // Asked for here, so a later teardown cancels it however late the task starts.
            const ConnectGeneration generation = services->tunnel.begin_connect();
            // One pass, no retry, no report: the page learns the outcome from its next
            // status query.
            app.spawn([&app, services, generation, taken = std::move(*copy)] {
                (void)connect(*services, *app.state<state::AppState>(), taken, generation);
            });
        }
    } else if (event.id == "disconnect") {
        const auto wireguard = state->read([](const auto& f) { return f.tool_paths.wireguard; });
        services->tunnel.disconnect_tunnel(wireguard);
        state->write([](auto& f) { f.connected = false; });
    } else if (event.id == "quit") {
        stop_taking_later_starts(app);
        const auto [connected, wireguard] = state->read(
            [](const auto& f) { return std::pair(f.connected, f.tool_paths.wireguard); });
        // A connect not yet marked connected may be under way, or have failed after leaving
        // a relay and a route: neither may outlive the program.
        if (connected || services->tunnel.connect_since_teardown()) {
            services->tunnel.disconnect_tunnel(wireguard);
        }
        app.exit(0);
    }
}

void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested) {
        return;
    }
    // Read at each close, so a changed setting counts at the very next one.
    const bool keep = app.state<state::AppState>()->read(
        [](const auto& f) { return f.settings.keep_in_background; });
    if (keep) {
        event.prevent_close();
        (void)window.hide();
    } else {
        stop_taking_later_starts(app);
    }
}

} // namespace halvoro::app
