/*
 * Checks application setup through Harness and HeadlessDesktop: the order of setup calls recorded
 * in the world, the hidden main window and its size, the tray, where tool paths come from, and
 * restoring a stored session without requests. Death tests run the application with one service or
 * desktop part made to fail, and expect the process to exit with shell::FATAL_EXIT_STATUS and a
 * given message. build_context takes the function that starts its thread, so a test can see the
 * stack size asked for or make thread creation fail.
 */
#include "app/context.hpp"
#include "build_settings.hpp"
#include "harness.hpp"
#include "platform/system.hpp"
#include "shell/fatal.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace halvoro::testing {
namespace {

TEST(Setup, StepsInOrderAndTheHiddenWindow) {
    Harness h;
    // Harness has already run setup on a fresh world, so this list is the whole sequence of setup
    // calls.
    auto calls = h.world->calls();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "remove_kill_switch", "make_http_client",
                         "resolve_tool_path wireguard.exe", "resolve_tool_path wg.exe",
                         "resolve_tool_path wstunnel.exe", "load_session", "load_settings"}));
    const auto window = h.desktop.window("main");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->visible) << "the page shows the window";
    EXPECT_EQ(window->config.width, 960);
    EXPECT_EQ(window->config.min_height, 520);
    EXPECT_TRUE(window->config.center);
    // Setup creates the tray and shows or focuses nothing.
    EXPECT_EQ(h.desktop.log(), std::vector<std::string>{"tray"});
    const auto fields = h.state().snapshot();
    EXPECT_EQ(fields.base_url, std::string(build::API_BASE_URL));
    // With an empty world there is no stored user or cookie, and no tunnel is connected.
    EXPECT_FALSE(fields.user || fields.cookie || fields.connected);
    EXPECT_EQ(fields.settings, state::Settings{});
}

TEST(Setup, TrayIconAndMenu) {
    Harness h;
    const auto tray = h.desktop.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Halvoro");
    EXPECT_FALSE(tray->menu_on_left_click);
    EXPECT_EQ(tray->icon, app::generate_context(TEST_ASSETS).default_window_icon);
    // At four bytes per pixel, 4096 bytes of RGBA is 1024 pixels.
    EXPECT_EQ(tray->icon.rgba.size(), 4096u);
    // Every entry gets the same flag and empty optional, so only the id and text differ between
    // them.
    const auto item = [](const char* id, const char* text) {
        return shell::MenuEntry(shell::MenuItem{id, text, true, std::nullopt});
    };
    EXPECT_EQ(tray->menu.entries,
              (std::vector<shell::MenuEntry>{
                  item("show", "Mostrar ventana"), shell::MenuSeparator{},
                  item("connect", "Conectar VPN"), item("disconnect", "Desconectar VPN"),
                  shell::MenuSeparator{}, item("quit", "Salir")}));
}

TEST(Setup, ToolPathsFallBackToTheWireGuardFolder) {
    ASSERT_TRUE(std::filesystem::path(app::WIREGUARD_INSTALL_FOLDER).is_absolute())
        << "a relative folder would run a file of the working folder";
    const auto installed = [](const char* name) {
        return platform::join_path(app::WIREGUARD_INSTALL_FOLDER, name);
    };
    struct Case {
        const char* fault;
        bool bundled_exist;
        state::ToolPaths expected;
    };
    const std::vector<Case> cases = {
        {"bundled tools win", true, {"R/bin/wireguard.exe", "R/bin/wg.exe", "R/bin/wstunnel.exe"}},
        {"installed WireGuard, relay client stays bundled",
         false,
         {installed("wireguard.exe"), installed("wg.exe"), "R/bin/wstunnel.exe"}},
    };
    for (const auto& c : cases) {
        // path_exists gives the same answer for every path. When it is false, wireguard.exe and
        // wg.exe come from the WireGuard install folder, while wstunnel.exe keeps its bundled
        // path.
        Harness h({}, [&](app::Services& s) {
            s.system.path_exists = [&](const std::string&) { return c.bundled_exist; };
        });
        EXPECT_EQ(h.state().read([](const auto& f) { return f.tool_paths; }), c.expected)
            << c.fault;
    }
}

TEST(Setup, RestoresTheStoredSessionAndSettingsWithoutRequests) {
    auto world = std::make_shared<World>();
    world->stored = state::StoredSession{{"u7", "ana", "user"}, "sid=ana"};
    // Settings that differ from the defaults, so the comparison proves they were read from the
    // file.
    world->settings_file = state::Settings{false, true, "1.1.1.1", true};
    Harness h(world);
    const auto fields = h.state().snapshot();
    EXPECT_EQ(fields.user, (state::UserInfo{"u7", "ana", "user"}));
    EXPECT_EQ(fields.cookie, "sid=ana");
    EXPECT_EQ(fields.settings, *world->settings_file);
    EXPECT_FALSE(fields.connected);
    // Restoring a session does not fetch the configuration from the server.
    EXPECT_FALSE(world->called("fetch_config u7 sid=ana"));
}

TEST(Setup, NoResourceFolderResolvesRelativeToTheWorkingFolder) {
    auto world = std::make_shared<World>();
    shell::HeadlessDesktop desktop;
    // With no resource folder, the bundled path loses its "R" root and becomes
    // "/bin/wstunnel.exe".
    desktop.fail_resource_dir("sin carpeta");
    shell::Builder builder;
    auto services = recording_services(world);
    shell::App* app = nullptr;
    // Calls setup_app directly and keeps the App pointer, so its state can be read once the loop
    // is running.
    builder.setup([&](shell::App& a) {
        app = &a;
        return app::setup_app(a, services);
    });
    std::thread loop([&] { (void)builder.run(app::generate_context(TEST_ASSETS), desktop); });
    ASSERT_TRUE(desktop.sync());
    EXPECT_EQ(
        app->state<state::AppState>()->read([](const auto& f) { return f.tool_paths.wstunnel; }),
        "/bin/wstunnel.exe");
    desktop.quit(0);
    loop.join();
}

class SetupDeath : public ::testing::Test {
protected:
    // The threadsafe death-test style re-runs the test binary for each death test, which matters
    // here because the application runs on a thread of its own.
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "death tests do not run under Wine";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Runs the application until the loop ends; for the fatal paths it never gets there.
void run_with(std::function<void(app::Services&)> adjust,
              std::function<void(shell::HeadlessDesktop&)> prepare = {}) {
    shell::HeadlessDesktop desktop;
    if (prepare) {
        prepare(desktop);
    }
    auto services = recording_services(std::make_shared<World>());
    adjust(*services);
    shell::Builder builder;
    app::assemble(builder, services, nullptr);
    std::thread loop(
        [&] { (void)app::run_application(builder, app::generate_context(TEST_ASSETS), desktop); });
    // The result of sync is not checked: on the fatal paths the process exits before this point;
    // otherwise the loop is ended and joined.
    desktop.sync();
    desktop.quit(0);
    loop.join();
}

TEST_F(SetupDeath, HttpClientThatCannotBeBuilt) {
    EXPECT_EXIT(run_with([](app::Services& s) {
                    // Expects the builder's error after the "Failed to build HTTP client: "
                    // prefix.
                    s.api.make_http_client = []() -> Result<app::HttpClientHandle> {
                        return fail("no TLS backend");
                    };
                }),
                ::testing::ExitedWithCode(shell::FATAL_EXIT_STATUS),
                "Failed to build HTTP client: no TLS backend");
}

TEST_F(SetupDeath, TrayIconThatCannotBeBuilt) {
    // A tray failure surfaces with the "setup hook: " prefix.
    EXPECT_EXIT(run_with([](app::Services&) {},
                         [](shell::HeadlessDesktop& d) { d.fail_tray("no notification area"); }),
                ::testing::ExitedWithCode(shell::FATAL_EXIT_STATUS),
                "setup hook: no notification area");
}

TEST_F(SetupDeath, ContextThreadThatCannotBeCreated) {
    // build_context exits when the thread cannot be created; the message names the 8 MiB stack,
    // not the error returned by the spawner.
    EXPECT_EXIT(app::build_context(TEST_ASSETS,
                                   [](std::size_t, const std::function<void()>&) -> Status {
                                       return fail(
                                           "Resource temporarily unavailable (os error 11)");
                                   }),
                ::testing::ExitedWithCode(shell::FATAL_EXIT_STATUS),
                "unable to create thread with 8MiB stack");
}

TEST(ContextThread, BuildsOnAThreadWithTheStackAsked) {
    std::size_t asked = 0;
    const auto context =
        app::build_context(TEST_ASSETS, [&](std::size_t bytes, const std::function<void()>& body) {
            asked = bytes;
            std::thread(body).join();
            return ok();
        });
    // 8 MiB is 8 × 1024 × 1024 = 8388608 bytes.
    EXPECT_EQ(asked, 8u * 1024 * 1024);
    EXPECT_EQ(context.version, "0.6.6");
}

} // namespace
} // namespace halvoro::testing
