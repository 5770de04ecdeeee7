// The GTK desktop on a real display (the tests run under Xvfb): a page served from the
// program's scheme talking over the bridge, and close requests (work posted to the loop:
// posted_work_test.cpp).

#include "helpers/watchdog.hpp"
#include "shell/desktop.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace halvoro::shell {
namespace {

// How long a loop may wait for the page before the test fails.
constexpr std::chrono::seconds WATCHDOG_LIMIT{60};

// The page's script as a module loaded in CORS mode, as the built page loads its own.
constexpr const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" crossorigin src="/assets/page.js"></script></head><body>page</body></html>)";
// The script posts "loaded" when it runs and "frame" at its first animation frame. It also echoes
// each text the shell delivers to __halvoroBridge.receive back with an "echo:" prefix.
constexpr const char* SCRIPT = R"(
const post = (text) => window.webkit.messageHandlers.halvoro.postMessage(text);
window.__halvoroBridge = { receive: (text) => post('echo:' + text) };
requestAnimationFrame(() => post('frame'));
post('loaded');
)";

// A 32 by 32 RGBA icon is exactly 32*32*4 = 4096 bytes, all set to 0x80. The tray test removes one
// byte to make it incomplete.
Icon test_icon() {
    Icon icon;
    icon.width = 32;
    icon.height = 32;
    icon.rgba.assign(32 * 32 * 4, 0x80);
    return icon;
}

// The main window is created hidden. The close test later checks this title and the 960 by 720
// size once the window is shown.
WindowConfig hidden_main() {
    WindowConfig config;
    config.label = "main";
    config.url = "index.html";
    config.title = "Halvoro";
    config.width = 960;
    config.height = 720;
    config.min_width = 360;
    config.min_height = 520;
    config.center = true;
    config.visible = false;
    return config;
}

// A page that tries to leave: a mail link, then another site.
constexpr const char* LEAVING_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body><a id="mail" href="mailto:soporte@halvoro.example?subject=Problema">mail</a>
<script>
const post = (text) => window.webkit.messageHandlers.halvoro.postMessage(text);
window.__halvoroBridge = { receive: (text) => post('still here:' + text) };
document.getElementById('mail').click();
location.href = 'https://evil.example/phish';
post('tried');
</script></body></html>)";

// Records every page message with its window label and origin. Each test attaches its own steps to
// the ready, message and close events through the on_* hooks. The window is created in ready(), so
// it exists only once the loop runs.
class PageEvents final : public DesktopEvents {
public:
    explicit PageEvents(Desktop& d) : desktop(d) {}

    void ready() override {
        loop_thread = std::this_thread::get_id();
        auto created = desktop.create_window(hidden_main(), test_icon());
        if (!created) {
            ADD_FAILURE() << created.error();
            // Quitting with 98 ends the run at once instead of leaving it to the watchdog, and the
            // tests' check for status 0 then fails as well.
            desktop.quit(98);
            return;
        }
        window = std::move(*created);
        if (on_ready) {
            on_ready();
        }
    }
    void page_message(std::string_view label, std::string_view origin,
                      std::string_view text) override {
        labels.emplace_back(label);
        origins.emplace_back(origin);
        messages.emplace_back(text);
        if (on_message) {
            on_message(std::string(text));
        }
    }
    void tray_icon_event(const TrayIconEvent&) override {}
    void menu_event(std::string_view) override {}
    bool close_requested(std::string_view) override {
        ++close_requests;
        // Without an on_close hook, every close is refused. In the close test, false keeps the
        // window shown and true lets the close go ahead.
        return on_close ? on_close() : false;
    }
    // Serves the page and its script from the program's scheme, and nothing else. Because `page`
    // is a field, a test can swap in another page before the run.
    std::optional<Asset> asset(std::string_view path) override {
        if (path == "/index.html") {
            return Asset{page, "text/html"};
        }
        if (path == "/assets/page.js") {
            return Asset{SCRIPT, "text/javascript"};
        }
        return std::nullopt;
    }

    bool received(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    Desktop& desktop;
    std::string page = PAGE;
    std::unique_ptr<DesktopWindow> window;
    std::function<void()> on_ready;
    std::function<void(const std::string&)> on_message;
    std::function<bool()> on_close;
    std::vector<std::string> labels;
    std::vector<std::string> origins;
    std::vector<std::string> messages;
    int close_requests = 0;
    std::thread::id loop_thread;
};

std::unique_ptr<Desktop> new_desktop() {
    auto desktop = make_desktop("halvoro");
    // A failed desktop is recorded as a non-fatal failure and returned as null, so callers must
    // assert on the result.
    EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
    return desktop ? std::move(*desktop) : nullptr;
}

// The shown toplevel that holds the page (the hidden offscreen holder never counts).
GtkWindow* shown_toplevel() {
    // When several visible non-offscreen windows exist, the last one in GTK's list is returned.
    // When none exist, the result is null.
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = all; it != nullptr; it = it->next) {
        GtkWidget* widget = GTK_WIDGET(it->data);
        if (!GTK_IS_OFFSCREEN_WINDOW(widget) && gtk_widget_get_visible(widget)) {
            found = GTK_WINDOW(widget);
        }
    }
    g_list_free(all);
    return found;
}

TEST(GtkDesktop, HiddenPageRunsAndTalksOverTheBridge) {
    auto desktop = new_desktop();
    ASSERT_TRUE(desktop);
    PageEvents events(*desktop);
    // The text carries an escaped quote, a closing script tag, U+2028 and non-ASCII letters, so
    // the echo matches only if the page receives exactly these bytes.
    const std::string tricky = "{\"id\":1,\"error\":\"a\\\"b</script>\u2028compilación\"}";
    std::optional<bool> visible_while_loading;
    events.on_message = [&](const std::string& text) {
        if (text == "loaded") {
            // Visibility is read while the page loads. value_or(true) makes a failed query count
            // as visible, so the later check for false fails.
            visible_while_loading = events.window->is_visible().value_or(true);
            events.window->post_to_page(tricky);
        }
        // The quit waits for both messages in either order. The "frame" message shows that
        // animation frames run even while the window is hidden.
        if (events.received("frame") && events.received("echo:" + tricky)) {
            desktop->quit(0);
        }
    };
    int status = -1;
    {
        // The watchdog lives only for the run, so a page that never answers ends the loop after
        // WATCHDOG_LIMIT instead of hanging the test.
        testing::Watchdog watchdog(*desktop, WATCHDOG_LIMIT);
        status = desktop->run(events);
    }
    EXPECT_EQ(status, 0) << "messages: " << ::testing::PrintToString(events.messages);
    EXPECT_EQ(visible_while_loading, std::optional<bool>(false));
    EXPECT_TRUE(events.received("frame")) << "no animation frame while the window was hidden";
    EXPECT_TRUE(events.received("echo:" + tricky)) << ::testing::PrintToString(events.messages);
    for (const std::string& origin : events.origins) {
        EXPECT_EQ(origin, "halvoro://localhost");
    }
    for (const std::string& label : events.labels) {
        EXPECT_EQ(label, "main");
    }
    EXPECT_EQ(desktop->local_origin(), "halvoro://localhost");
    // The window is released before the desktop goes out of scope.
    events.window.reset();
}

TEST(GtkDesktop, CloseRequestIsPreventedOrGoesAhead) {
    auto desktop = new_desktop();
    ASSERT_TRUE(desktop);
    PageEvents events(*desktop);
    std::optional<bool> visible_after_prevented;
    std::string title;
    int width = 0;
    int height = 0;
    events.on_message = [&](const std::string& text) {
        if (text != "loaded") {
            return;
        }
        // Shows the window, reads its title and its real size from the GTK toplevel, and then asks
        // GTK to close it as a user would.
        ASSERT_TRUE(events.window->show());
        title = events.window->title().value_or("");
        GtkWindow* shown = shown_toplevel();
        ASSERT_NE(shown, nullptr);
        gtk_window_get_size(shown, &width, &height);
        gtk_window_close(shown);
    };
    events.on_close = [&] {
        // The first close is refused, and a second close is posted to the loop. That posted step
        // first reads visibility, which must still be true after the refusal.
        if (events.close_requests == 1) {
            desktop->post([&] {
                visible_after_prevented = events.window->is_visible().value_or(false);
                gtk_window_close(shown_toplevel());
            });
            return false;
        }
        // As the shell does when the close goes ahead.
        (void)events.window->destroy();
        desktop->quit(0);
        return true;
    };
    int status = -1;
    {
        testing::Watchdog watchdog(*desktop, WATCHDOG_LIMIT);
        status = desktop->run(events);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(title, "Halvoro");
    EXPECT_EQ(width, 960);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(events.close_requests, 2);
    EXPECT_EQ(visible_after_prevented, std::optional<bool>(true));
    // A destroyed window must answer is_visible with an error rather than a value.
    EXPECT_FALSE(events.window->is_visible()) << "the destroyed window still answers";
    EXPECT_EQ(shown_toplevel(), nullptr);
}

// A missing file reads as empty text, which the poll below treats as nothing recorded yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The desktop's handler for mail and web addresses, through the user's XDG folders that the
// test's environment names: a script that writes down what it was given.
std::string install_address_recorder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // If either variable is unset, the function returns empty, and the test stops before writing
    // into any other folders.
    if (data == nullptr || config == nullptr) {
        return "";
    }
    const std::string apps = std::string(data) + "/applications";
    const std::string recorded = std::string(data) + "/opened.log";
    const std::string script = std::string(data) + "/record-address";
    ::mkdir(data, 0700);
    ::mkdir(apps.c_str(), 0700);
    ::mkdir(config, 0700);
    // The script appends its first argument as one line to the log. The %u in the Exec line passes
    // it the address being opened.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >>'" << recorded << "'\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(apps + "/halvoro-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/http;x-scheme-handler/"
           "https;\n";
    // mimeapps.list makes the recorder the default handler for mailto, http and https.
    std::ofstream(std::string(config) + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/mailto=halvoro-test-recorder.desktop\n"
           "x-scheme-handler/http=halvoro-test-recorder.desktop\n"
           "x-scheme-handler/https=halvoro-test-recorder.desktop\n";
    // Any old log is removed so that only this run's addresses count.
    std::remove(recorded.c_str());
    return recorded;
}

TEST(GtkDesktop, StaysOnItsPageAndOpensMailAndOtherSitesWithTheSystem) {
    const std::string recorded = install_address_recorder();
    ASSERT_FALSE(recorded.empty()) << "XDG_DATA_HOME and XDG_CONFIG_HOME must name test folders";
    auto desktop = new_desktop();
    ASSERT_TRUE(desktop);
    PageEvents events(*desktop);
    events.page = LEAVING_PAGE;
    const std::string expected = "mailto:soporte@halvoro.example?subject=Problema\n"
                                 "https://evil.example/phish\n";
    // Asks the page to answer once the system has been handed both addresses: only the
    // page that never left can.
    std::function<void()> poll = [&] {
        // Once the log holds at least as many bytes as the two expected lines, the page is pinged.
        // Only the script of the original page answers "still here:ping", so the run can end only
        // if the window never left it.
        if (read_file(recorded).size() >= expected.size()) {
            events.window->post_to_page("ping");
            return;
        }
        // g_timeout_add receives the address of `poll`, which stays alive because run() blocks in
        // this scope. Each timeout fires once, and the next poll schedules the next one, 50 ms
        // apart.
        g_timeout_add(
            50,
            [](gpointer poll_fn) -> gboolean {
                (*static_cast<std::function<void()>*>(poll_fn))();
                return G_SOURCE_REMOVE;
            },
            &poll);
    };
    events.on_message = [&](const std::string& text) {
        // The page posts "tried" after its click and its navigation attempt, which starts the
        // polling.
        if (text == "tried") {
            poll();
        }
        if (text == "still here:ping") {
            desktop->quit(0);
        }
    };
    int status = -1;
    {
        testing::Watchdog watchdog(*desktop, WATCHDOG_LIMIT);
        status = desktop->run(events);
    }
    EXPECT_EQ(status, 0) << "messages: " << ::testing::PrintToString(events.messages);
    EXPECT_TRUE(events.received("still here:ping")) << ::testing::PrintToString(events.messages);
    const std::string opened = read_file(recorded);
    EXPECT_NE(opened.find("mailto:soporte@halvoro.example?subject=Problema\n"), std::string::npos)
        << opened;
    EXPECT_NE(opened.find("https://evil.example/phish\n"), std::string::npos) << opened;
    // No visible toplevel may exist: the main window stays hidden, and neither address opens a
    // window of its own.
    EXPECT_EQ(shown_toplevel(), nullptr) << "a second window was opened";
    events.window.reset();
}

TEST(GtkDesktop, TrayIsMadeOnceAndOnlyFromAWholeIcon) {
    auto desktop = new_desktop();
    ASSERT_TRUE(desktop);
    TrayDescription tray;
    tray.tooltip = "Halvoro";
    tray.menu_on_left_click = false;
    MenuItem show;
    show.id = "show";
    show.text = "Mostrar ventana";
    MenuItem quit;
    quit.id = "quit";
    quit.text = "Salir";
    // make_menu's result is dereferenced without a check, so this list of two items around a
    // separator must be accepted.
    tray.menu = *make_menu({show, MenuSeparator{}, quit});

    tray.icon = test_icon();
    // One byte short, 4095 bytes for 32 by 32, must be refused.
    tray.icon.rgba.pop_back();
    EXPECT_FALSE(desktop->create_tray(tray)) << "an icon one byte short was taken";

    tray.icon = test_icon();
    EXPECT_TRUE(desktop->create_tray(tray));
    // A second tray on the same desktop must be refused even with a valid description.
    EXPECT_FALSE(desktop->create_tray(tray)) << "a second tray icon was made";
}

} // namespace
} // namespace halvoro::shell
