/*
 * Exercises the Win32 desktop on a real message loop. Each test builds a Win32Desktop whose
 * factory yields stub web views and arms a Watchdog with a 20-second limit. It then hands run() a
 * ScriptedEvents whose ready() runs the test's script on the loop thread. The script creates a
 * window or the tray, drives it with Win32 messages, checks native state, and ends the loop with
 * quit(0), so run() returning 0 is itself a check. The last tests go through shell::Builder with
 * the program's own tray and window handlers, to compare hiding on close against ending the run.
 */
#include "app/tray.hpp"
#include "helpers/watchdog.hpp"
#include "shell/desktop/win32/dpi.hpp"
#include "shell/desktop/win32/win32_desktop.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <shellapi.h>
#include <thread>

namespace halvoro::desktop::win32 {
namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEvent;
using Kind = TrayIconEvent::Kind;

// How long a loop may wait on the window system before the test fails.
constexpr std::chrono::seconds WATCHDOG_LIMIT{20};

// Sizes are in unscaled units that the tests pass through scale() with the window's DPI. The
// window starts hidden so the first test can check that show() is what makes it visible.
shell::WindowConfig main_window() {
    shell::WindowConfig config;
    config.label = "main";
    config.title = "Halvoro";
    config.width = 960;
    config.height = 720;
    config.min_width = 360;
    config.min_height = 520;
    config.center = true;
    config.visible = false;
    return config;
}

shell::Icon teal_icon() {
    // A 32 × 32 RGBA buffer of 4096 bytes, in which every 4-byte pixel gets the same value and the
    // last byte is 0xFF.
    shell::Icon icon{std::vector<std::uint8_t>(32 * 32 * 4), 32, 32};
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        icon.rgba[i] = 0x23;
        icon.rgba[i + 1] = 0xC1;
        icon.rgba[i + 2] = 0xAE;
        icon.rgba[i + 3] = 0xFF;
    }
    return icon;
}

shell::TrayDescription tray_description() {
    const auto item = [](std::string id, std::string text) {
        shell::MenuItem made;
        made.id = std::move(id);
        made.text = std::move(text);
        return shell::MenuEntry(std::move(made));
    };
    // The ids given here are the ones menu_command() turns into WM_COMMAND numbers and
    // menu_event() reports back. The separators carry no id.
    auto menu = shell::make_menu({
        item("show", "Mostrar ventana"),
        shell::MenuSeparator{},
        item("connect", "Conectar VPN"),
        item("disconnect", "Desconectar VPN"),
        shell::MenuSeparator{},
        item("quit", "Salir"),
    });
    return shell::TrayDescription{"Halvoro", teal_icon(), std::move(*menu), false};
}

// The page's place in the window, without a browser.
class StubWebView final : public WebView {
public:
    void navigate(const std::string&) override {}
    void fit(const RECT&) override {}
    void moved() override {}
    void focus() override {}
    void post_to_page(const std::string&) override {}
};

WebViewFactory stub_web_views() {
    // Ignores the setup and returns a new stub on each call, converted to the Result type the
    // factory must return.
    return [](WebViewSetup) -> Result<std::unique_ptr<WebView>> {
        return std::unique_ptr<WebView>(std::make_unique<StubWebView>());
    };
}

SIZE client_size(HWND hwnd) {
    RECT r{};
    ::GetClientRect(hwnd, &r);
    // The client area in physical pixels, which are the units scale() yields for the window's DPI.
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Runs `script` on the loop thread once the loop is up, and records what the desktop
// reports. A close goes ahead when `allow_close` says so, as the shell's handler decides.
class ScriptedEvents final : public shell::DesktopEvents {
public:
    explicit ScriptedEvents(std::function<void()> script) : script_(std::move(script)) {}

    void ready() override { script_(); }
    void page_message(std::string_view, std::string_view, std::string_view) override {}
    void tray_icon_event(const TrayIconEvent& event) override { tray_events.push_back(event); }
    void menu_event(std::string_view id) override { menu_ids.emplace_back(id); }
    // Refuses every close, so the window stays. Each label asked about is kept for the checks made
    // after run() returns.
    bool close_requested(std::string_view label) override {
        closes.emplace_back(label);
        return false;
    }
    std::optional<shell::Asset> asset(std::string_view) override { return std::nullopt; }

    // These are filled on the loop thread and read only after run() has returned.
    std::vector<TrayIconEvent> tray_events;
    std::vector<std::string> menu_ids;
    std::vector<std::string> closes;

private:
    std::function<void()> script_;
};

TEST(Win32Window, IsCreatedHiddenCentredAtItsScaledSizeAndShownOnRequest) {
    Win32Desktop desktop("halvoro", stub_web_views());
    testing::Watchdog watchdog(desktop, WATCHDOG_LIMIT);
    std::unique_ptr<shell::DesktopWindow> window;
    ScriptedEvents events([&] {
        // Created inside ready() so the window belongs to the loop thread that will dispatch its
        // messages.
        auto created = desktop.create_window(main_window(), teal_icon());
        ASSERT_TRUE(created) << created.error();
        window = std::move(*created);
        // The cast reaches the native HWND and DPI that the shell interface does not expose.
        auto* native = dynamic_cast<Win32Window*>(window.get());
        HWND hwnd = native->hwnd();

        EXPECT_FALSE(::IsWindowVisible(hwnd));
        EXPECT_EQ(window->is_visible(), false);
        const UINT dpi = native->dpi();
        // The DPI the window keeps must match the one the system reports for this HWND.
        EXPECT_EQ(dpi, dpi_for_window(hwnd));
        const SIZE client = client_size(hwnd);
        // The config asks for 960 × 720 unscaled, so the client area must be that size scaled by
        // the window's DPI.
        EXPECT_EQ(client.cx, scale(960, dpi));
        EXPECT_EQ(client.cy, scale(720, dpi));

        RECT frame{};
        ::GetWindowRect(hwnd, &frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        ASSERT_TRUE(
            ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
        const RECT& work = monitor.rcWork;
        // Centring is checked through sums, so no halving is needed. For a work area from 0 to
        // 1920 and a frame 1000 wide, left is 460 and right is 1460, and both sums are 1920. The
        // tolerance of 1 allows for an odd leftover pixel.
        EXPECT_NEAR(frame.left + frame.right, work.left + work.right, 1);
        EXPECT_NEAR(frame.top + frame.bottom, work.top + work.bottom, 1);

        EXPECT_EQ(window->title(), "Halvoro");
        // A nonzero reply means an icon handle is set, both for the large size and for the small
        // size.
        EXPECT_NE(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);

        // Both the native visibility and the wrapper's is_visible() must follow show(). hide()
        // must make the window invisible again.
        ASSERT_TRUE(window->show());
        EXPECT_TRUE(::IsWindowVisible(hwnd));
        EXPECT_EQ(window->is_visible(), true);
        ASSERT_TRUE(window->hide());
        EXPECT_FALSE(::IsWindowVisible(hwnd));
        // Ends the loop once the script is done, and run() returns this code.
        desktop.quit(0);
    });
    EXPECT_EQ(desktop.run(events), 0);
}

TEST(Win32Window, KeepsItsMinimumSizeAtEveryDpi) {
    Win32Desktop desktop("halvoro", stub_web_views());
    testing::Watchdog watchdog(desktop, WATCHDOG_LIMIT);
    std::unique_ptr<shell::DesktopWindow> window;
    ScriptedEvents events([&] {
        window = std::move(*desktop.create_window(main_window(), teal_icon()));
        auto* native = dynamic_cast<Win32Window*>(window.get());
        HWND hwnd = native->hwnd();
        // The styles are read before any change, so that outer_size() below can turn client sizes
        // into frame sizes with the same style bits.
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
        const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        const UINT dpi = native->dpi();

        // Dragging the frame smaller stops at 360 × 520 of client area.
        ::SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
        SIZE client = client_size(hwnd);
        EXPECT_EQ(client.cx, scale(360, dpi));
        EXPECT_EQ(client.cy, scale(520, dpi));
        // A request below the minimum through set_size() is clamped like the drag above.
        ASSERT_TRUE(window->set_size(200, 200));
        client = client_size(hwnd);
        EXPECT_EQ(client.cx, scale(360, dpi));
        EXPECT_EQ(client.cy, scale(520, dpi));
        // Above the minimum, the request is taken as asked and then scaled.
        ASSERT_TRUE(window->set_size(800, 600));
        client = client_size(hwnd);
        EXPECT_EQ(client.cx, scale(800, dpi));
        EXPECT_EQ(client.cy, scale(600, dpi));

        // Moved to a 150 % monitor: the least size grows with it.
        RECT suggested{0, 0, 1440, 1080};
        ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144),
                       reinterpret_cast<LPARAM>(&suggested));
        // The window must take its new DPI from the message itself.
        EXPECT_EQ(native->dpi(), 144u);
        MINMAXINFO info{};
        ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        // At 150 %, the least client area of 360 × 520 becomes 540 × 780. outer_size() adds the
        // frame for these styles at 144 DPI.
        const SIZE least = outer_size(540, 780, style, ex_style, 144);
        EXPECT_EQ(info.ptMinTrackSize.x, least.cx);
        EXPECT_EQ(info.ptMinTrackSize.y, least.cy);
        desktop.quit(0);
    });
    EXPECT_EQ(desktop.run(events), 0);
}

TEST(Win32Window, ReportsTheCloseButtonAndStaysWhenTheCloseIsPrevented) {
    Win32Desktop desktop("halvoro", stub_web_views());
    testing::Watchdog watchdog(desktop, WATCHDOG_LIMIT);
    std::unique_ptr<shell::DesktopWindow> window;
    ScriptedEvents events([&] {
        window = std::move(*desktop.create_window(main_window(), teal_icon()));
        HWND hwnd = dynamic_cast<Win32Window*>(window.get())->hwnd();
        ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(::IsWindow(hwnd));
        desktop.quit(0);
    });
    EXPECT_EQ(desktop.run(events), 0);
    // Exactly one close request was made, and it names the window by its label.
    EXPECT_EQ(events.closes, std::vector<std::string>{"main"});
}

TEST(Win32Tray, IsAddedAndDeliversClicksAndMenuItems) {
    Win32Desktop desktop("halvoro", stub_web_views());
    testing::Watchdog watchdog(desktop, WATCHDOG_LIMIT);
    ScriptedEvents events([&] {
        ASSERT_TRUE(desktop.create_tray(tray_description()));
        EXPECT_TRUE(desktop.tray_icon_added());
        HWND tray = desktop.tray_window();
        // wParam 1 is the icon id and lParam the mouse message. Because these are posted, they
        // arrive after the script returns.
        const UINT callback = Win32Desktop::tray_callback_message();
        for (const UINT mouse :
             {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MBUTTONUP, WM_MOUSEMOVE}) {
            ::PostMessageW(tray, callback, 1, mouse);
        }
        for (const char* id : {"show", "connect", "disconnect", "quit"}) {
            // Each item id has a command number, and the empty id checked below has none.
            const auto command = desktop.menu_command(id);
            ASSERT_TRUE(command) << id;
            ::PostMessageW(tray, WM_COMMAND, *command, 0);
        }
        EXPECT_FALSE(desktop.menu_command(""));
        // Quitting is posted rather than called, so the loop takes the tray and menu messages
        // queued above first. The checks after run() depend on all of them having arrived.
        desktop.post([&] { desktop.quit(0); });
    });
    EXPECT_EQ(desktop.run(events), 0);

    // There is one event per posted mouse message, in order. A double click is reported with the
    // button up, and a move carries left and up.
    const std::vector<std::tuple<Kind, MouseButton, MouseButtonState>> expected{
        {Kind::click, MouseButton::left, MouseButtonState::down},
        {Kind::click, MouseButton::left, MouseButtonState::up},
        {Kind::double_click, MouseButton::left, MouseButtonState::up},
        {Kind::click, MouseButton::middle, MouseButtonState::up},
        {Kind::move, MouseButton::left, MouseButtonState::up},
    };
    std::vector<std::tuple<Kind, MouseButton, MouseButtonState>> got;
    for (const auto& e : events.tray_events) {
        got.emplace_back(e.kind, e.button, e.button_state);
    }
    EXPECT_EQ(got, expected);
    // Each posted command is delivered once, as the item's id and in posting order.
    EXPECT_EQ(events.menu_ids, (std::vector<std::string>{"show", "connect", "disconnect", "quit"}));
}

// NIM_MODIFY fails when no icon is registered for this window with id 1, so its success tells that
// the icon exists. Only the tip is touched.
bool tray_icon_exists(HWND tray) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    ::lstrcpyW(data.szTip, L"Halvoro");
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(Win32Tray, IsAddedAgainWhenTheTaskbarComesBack) {
    Win32Desktop desktop("halvoro", stub_web_views());
    testing::Watchdog watchdog(desktop, WATCHDOG_LIMIT);
    ScriptedEvents events([&] {
        ASSERT_TRUE(desktop.create_tray(tray_description()));
        HWND tray = desktop.tray_window();
        ASSERT_TRUE(tray_icon_exists(tray));
        // Explorer restarted: its notification area starts empty.
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = tray;
        data.uID = 1;
        ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
        ASSERT_FALSE(tray_icon_exists(tray));
        ::SendMessageW(tray, desktop.taskbar_created_message(), 0, 0);
        // The taskbar-created message was sent, not posted, so the icon must be back before the
        // check runs and no wait is needed.
        EXPECT_TRUE(tray_icon_exists(tray));
        desktop.quit(0);
    });
    EXPECT_EQ(desktop.run(events), 0);
}

TEST(Win32Tray, OpensItsMenuWhenTheRightButtonIsReleased) {
    Win32Desktop desktop("halvoro", stub_web_views());
    testing::Watchdog watchdog(desktop, WATCHDOG_LIMIT);
    // Set from inside the menu's loop and read after run() returns.
    bool menu_open = false;
    ScriptedEvents events([&] {
        ASSERT_TRUE(desktop.create_tray(tray_description()));
        ::PostMessageW(desktop.tray_window(), Win32Desktop::tray_callback_message(), 1,
                       WM_RBUTTONUP);
        // Runs inside the menu's own loop while the menu is up.
        desktop.post([&] {
            // GUI_INMENUMODE is set while a menu loop runs on this thread, which is the case when
            // the right-button release opened the tray menu.
            GUITHREADINFO info{};
            info.cbSize = sizeof(info);
            menu_open = ::GetGUIThreadInfo(::GetCurrentThreadId(), &info) &&
                        (info.flags & GUI_INMENUMODE) != 0;
            ::EndMenu();
            // Posted again after EndMenu, so quitting happens in the main loop once the menu's
            // loop has returned.
            desktop.post([&] { desktop.quit(0); });
        });
    });
    EXPECT_EQ(desktop.run(events), 0);
    EXPECT_TRUE(menu_open);
    // The release is still reported as a single tray event, besides opening the menu.
    ASSERT_EQ(events.tray_events.size(), 1u);
    EXPECT_EQ(events.tray_events[0].button, MouseButton::right);
}

// ---- Through the shell, with the program's own handlers ---------------------------------------

HWND find_thread_window(const wchar_t* class_name) {
    // Carries both the class name sought and the result through the callback's LPARAM.
    struct Search {
        const wchar_t* name;
        HWND found;
    } search{class_name, nullptr};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            // Class names longer than the 64-character buffer are cut off and never match.
            wchar_t name[64] = {};
            ::GetClassNameW(hwnd, name, 64);
            // Returning FALSE stops the enumeration at the first match. When nothing matches,
            // found stays nullptr.
            if (::lstrcmpW(name, s->name) == 0) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Filled on the loop thread. status stays -1 when the builder's run fails.
struct ProgramRun {
    int status = -1;
    bool hidden_at_start = false;
    bool visible_after_click = false;
    bool hidden_after_close = false;
    bool window_left = false;
};

// The shell over this desktop with the program's window and tray handlers: a left click on
// the icon, then the close button.
ProgramRun run_program(bool keep_in_background) {
    // Each run gets a new desktop and watchdog, so the two program tests share no windows or tray.
    Win32Desktop desktop("halvoro", stub_web_views());
    testing::Watchdog watchdog(desktop, WATCHDOG_LIMIT);
    ProgramRun run;
    shell::Context context;
    context.product_name = "Halvoro";
    context.version = "0.6.6";
    context.asset_scheme = "halvoro";
    context.windows = {main_window()};
    context.default_window_icon = teal_icon();

    shell::Builder builder;
    builder.setup([&](shell::App& app) -> Status {
        state::AppStateFields fields;
        // The program's handlers read this setting from the app state to decide between hiding the
        // window and leaving.
        fields.settings.keep_in_background = keep_in_background;
        app.manage(std::make_shared<state::AppState>(std::move(fields)));
        shell::TrayIcon tray;
        tray.description = tray_description();
        tray.on_tray_icon_event = [](shell::App& a, const TrayIconEvent& e) {
            app::on_tray_icon_event(a, e);
        };
        // If the tray cannot be made, setup returns that failure and the run ends with it.
        if (auto made = app.create_tray(std::move(tray)); !made) {
            return made;
        }
        auto window = app.get_window("main");
        // The window handle is copied into the handler, which needs it for each event.
        window->on_event([&app, w = *window](shell::WindowEvent& e) mutable {
            app::on_main_window_event(app, w, e);
        });

        // The window was created on this thread during the build, so a search by class name on the
        // current thread finds it.
        HWND hwnd = find_thread_window(L"HalvoroWindow");
        HWND tray_window = desktop.tray_window();
        // Posted so that it runs after setup returns and the loop is up. SendMessage runs the
        // handlers synchronously, so visibility can be read right after each step.
        app.post([&, hwnd, tray_window] {
            run.hidden_at_start = !::IsWindowVisible(hwnd);
            ::SendMessageW(tray_window, Win32Desktop::tray_callback_message(), 1, WM_LBUTTONDOWN);
            ::SendMessageW(tray_window, Win32Desktop::tray_callback_message(), 1, WM_LBUTTONUP);
            run.visible_after_click = ::IsWindowVisible(hwnd) != FALSE;
            ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            // When the close ended the program, the window is gone and the loop is ending by
            // itself. Only when it stayed does the test call exit(0) here.
            run.window_left = ::IsWindow(hwnd) != FALSE;
            run.hidden_after_close = run.window_left && !::IsWindowVisible(hwnd);
            if (run.window_left) {
                app.exit(0);
            }
        });
        return ok();
    });
    auto status = builder.run(std::move(context), desktop);
    // A failed run is reported as -1.
    run.status = status ? *status : -1;
    return run;
}

TEST(Win32Program, HidesOnCloseWhileKeptInBackground) {
    const ProgramRun run = run_program(true);
    EXPECT_EQ(run.status, 0);
    // The window is hidden at start, shown by the left click, and still exists but is hidden after
    // the close button.
    EXPECT_TRUE(run.hidden_at_start);
    EXPECT_TRUE(run.visible_after_click);
    EXPECT_TRUE(run.window_left);
    EXPECT_TRUE(run.hidden_after_close);
}

TEST(Win32Program, EndsWithStatusZeroWhenTheClosedWindowWasTheLast) {
    const ProgramRun run = run_program(false);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.visible_after_click);
    // Closing the last window destroys it, and the run still ends with status 0.
    EXPECT_FALSE(run.window_left);
}

} // namespace
} // namespace halvoro::desktop::win32
