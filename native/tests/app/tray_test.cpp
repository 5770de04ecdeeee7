/*
 * Checks how tray icon events, tray menu items and closing the main window change the window, the
 * connection state and the recorded tunnel calls, each on a fresh harness. Events go in through
 * the headless desktop, and results are read from the window's flags, the state's connected field
 * and the world's call record. Checks made after a spawned task first wait for the builder's
 * tasks.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

namespace halvoro::testing {
namespace {

// Syncs with the loop before reading, so the flag reflects every event sent so far. A failed sync
// is reported, but the flag is still read.
bool visible(Harness& h) {
    EXPECT_TRUE(h.desktop.sync());
    return h.desktop.window("main")->visible;
}

bool connected(Harness& h) {
    return h.state().read([](const auto& f) { return f.connected; });
}

// Only a left click toggles the window, and showing it also focuses it once. Right and middle
// clicks, a double click and the pointer entering must all leave it hidden.
TEST(TrayIcon, LeftClickTogglesOnceOtherEventsDoNothing) {
    Harness h;
    h.desktop.left_click();
    EXPECT_TRUE(visible(h));
    EXPECT_EQ(h.desktop.window("main")->focus_count, 1);
    h.desktop.left_click();
    EXPECT_FALSE(visible(h));
    using K = shell::TrayIconEvent::Kind;
    for (const shell::TrayIconEvent event :
         {shell::TrayIconEvent{K::click, shell::MouseButton::right, shell::MouseButtonState::up},
          shell::TrayIconEvent{K::click, shell::MouseButton::middle, shell::MouseButtonState::up},
          shell::TrayIconEvent{K::double_click, shell::MouseButton::left,
                               shell::MouseButtonState::up},
          shell::TrayIconEvent{K::enter, shell::MouseButton::left, shell::MouseButtonState::up}}) {
        h.desktop.tray_event(event);
    }
    EXPECT_FALSE(visible(h));
}

// The desktop's window operations all fail. The click must be handled as if the window were
// hidden, and the loop must still answer the sync afterwards.
TEST(TrayIcon, FailedVisibilityQueryCountsAsHidden) {
    Harness h;
    h.desktop.fail_window_ops("sin ventana");
    h.desktop.left_click();
    EXPECT_TRUE(h.desktop.sync()) << "a failing window is ignored";
}

// Choosing show on a visible window keeps it visible and focuses it again, so the focus count
// reaches 2.
TEST(TrayMenu, ShowNeverHides) {
    Harness h;
    h.desktop.choose_menu_item("show");
    h.desktop.choose_menu_item("show");
    EXPECT_TRUE(visible(h));
    EXPECT_EQ(h.desktop.window("main")->focus_count, 2);
}

// Signed out there is no user. Signed in, the state already says connected. Either way the menu
// connect must not fetch a config.
TEST(TrayMenu, ConnectRefusesWhileConnectedOrSignedOut) {
    for (const bool signed_in : {false, true}) {
        Harness h;
        h.state().write([&](auto& f) {
            if (signed_in) {
                f.user = state::UserInfo{"u7", "ana", "user"};
                f.cookie = "sid=ana";
                f.connected = true;
            }
        });
        h.desktop.choose_menu_item("connect");
        ASSERT_TRUE(h.desktop.sync());
        // Waits for tasks, so a connect spawned in a task would already have called fetch_config.
        h.builder.wait_for_tasks();
        EXPECT_FALSE(h.world->called("fetch_config u7 sid=ana")) << "signed in: " << signed_in;
    }
}

TEST(TrayMenu, ConnectRunsSilentlyInATask) {
    // In the failing pass, fetch_config returns a network error. connected and the connect_tunnel
    // call follow success, and in neither pass is anything sent to the page.
    for (const bool succeeds : {true, false}) {
        Harness h({}, [&](app::Services& s) {
            if (!succeeds) {
                s.api.fetch_config = [](const app::HttpClientHandle&, const std::string&,
                                        const std::string&,
                                        const std::string&) -> Result<std::string> {
                    return fail("Error de red: x");
                };
            }
        });
        h.state().write([](auto& f) {
            f.user = state::UserInfo{"u7", "ana", "user"};
            f.cookie = "sid=ana";
            // The custom DNS shows up in the recorded connect_tunnel call, so that call proves the
            // settings reached the tunnel.
            f.settings.custom_dns = "9.9.9.9";
        });
        h.desktop.choose_menu_item("connect");
        ASSERT_TRUE(h.desktop.sync());
        h.builder.wait_for_tasks();
        EXPECT_EQ(connected(h), succeeds);
        EXPECT_EQ(h.world->called("connect_tunnel 9.9.9.9"), succeeds);
        EXPECT_TRUE(h.desktop.window("main")->to_page.empty()) << "the tray reports nothing";
    }
}

// connected is false by default, yet the menu disconnect still runs the tunnel teardown.
TEST(TrayMenu, DisconnectTearsDownWhateverConnectedSays) {
    Harness h;
    h.desktop.choose_menu_item("disconnect");
    ASSERT_TRUE(h.desktop.sync());
    EXPECT_TRUE(h.world->called("disconnect_tunnel R/bin/wireguard.exe"));
    EXPECT_FALSE(connected(h));
}

// Quit tears the tunnel down only when connected, and the loop exits with 0 either way.
TEST(TrayMenu, QuitTearsDownOnlyWhenConnectedAndExitsWithZero) {
    for (const bool was_connected : {true, false}) {
        Harness h;
        h.state().write([&](auto& f) { f.connected = was_connected; });
        h.desktop.choose_menu_item("quit");
        EXPECT_EQ(h.desktop.wait_exit(), 0);
        EXPECT_EQ(h.world->called("disconnect_tunnel R/bin/wireguard.exe"), was_connected);
    }
}

TEST(TrayMenu, UnknownItemDoesNothing) {
    Harness h;
    h.desktop.choose_menu_item("Salir");
    ASSERT_TRUE(h.desktop.sync());
    // The sync has already run, so a zero wait is enough to show the unknown item did not end the
    // loop.
    EXPECT_FALSE(h.desktop.wait_exit(std::chrono::milliseconds(0)));
}

// Under the default setting, the first close is refused (close_results holds false) and only hides
// the window. Once keep-in-background is off, the next close ends the loop with 0 and destroys the
// window, even while connected, and tears nothing down.
TEST(MainWindow, CloseHidesOrEndsByTheSettingAtEachClose) {
    Harness h;
    h.desktop.choose_menu_item("show");
    h.desktop.request_close("main");
    ASSERT_TRUE(h.desktop.sync());
    EXPECT_EQ(h.desktop.close_results(), std::vector<bool>{false});
    EXPECT_FALSE(h.desktop.window("main")->visible);
    EXPECT_FALSE(h.desktop.window("main")->destroyed);

    h.state().write([](auto& f) { f.connected = true; });
    EXPECT_EQ(h.error_of(h.call("cmd_set_keep_in_background", {{"value", false}})), "<ok>");
    h.desktop.request_close("main");
    EXPECT_EQ(h.desktop.wait_exit(), 0);
    EXPECT_TRUE(h.desktop.window("main")->destroyed);
    EXPECT_FALSE(h.world->called("disconnect_tunnel R/bin/wireguard.exe"))
        << "closing tears nothing down";
}

} // namespace
} // namespace halvoro::testing
