/*
 * Checks three helpers of the GTK page glue against tables of cases. The first builds the script
 * that hands a text to the page's bridge receiver. The second turns a GDK button event into a tray
 * icon event. The third decides whether a tray event opens the menu. Each row carries a name that
 * is streamed into its failure message, so a failing row can be told apart from the others in the
 * same loop.
 */
#include "shell/desktop/gtk/page_glue.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvoro::desktop::gtk {
namespace {

TEST(ReceiveScript, PassesTheTextAsOneAsciiStringLiteral) {
    struct Case {
        const char* name;
        std::string text;
        std::string script;
    } cases[] = {
        {"a reply", R"({"id":1,"ok":true,"value":null})",
         R"(window.__halvoroBridge.receive("{\"id\":1,\"ok\":true,\"value\":null}");)"},
        {"quotes, backslashes and a closing tag", "\"\\</script>",
         R"(window.__halvoroBridge.receive("\"\\</script>");)"},
        {"line breaks, including JavaScript's own", "a\nb\u2028c",
         R"(window.__halvoroBridge.receive("a\nb\u2028c");)"},
        {"Spanish text", "compilación", R"(window.__halvoroBridge.receive("compilaci\u00f3n");)"},
        {"bytes that are not UTF-8 cannot break out", "a\xff\"",
         R"(window.__halvoroBridge.receive("a\ufffd\"");)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(receive_script(c.text), c.script) << c.name;
    }
}

// Buttons 1, 2 and 3 map to left, middle and right. A press gives a click that is down and a
// release gives one that is up. A double press gives a double click that is down.
TEST(TrayClick, ReportsPressReleaseAndDoubleClickOfEachButton) {
    using shell::MouseButton;
    using shell::MouseButtonState;
    using Kind = shell::TrayIconEvent::Kind;
    struct Case {
        const char* name;
        GdkEventType type;
        guint button;
        Kind kind;
        MouseButton which;
        MouseButtonState state;
    } cases[] = {
        {"left press", GDK_BUTTON_PRESS, 1, Kind::click, MouseButton::left, MouseButtonState::down},
        {"left release", GDK_BUTTON_RELEASE, 1, Kind::click, MouseButton::left,
         MouseButtonState::up},
        {"middle release", GDK_BUTTON_RELEASE, 2, Kind::click, MouseButton::middle,
         MouseButtonState::up},
        {"right press", GDK_BUTTON_PRESS, 3, Kind::click, MouseButton::right,
         MouseButtonState::down},
        {"left double click", GDK_2BUTTON_PRESS, 1, Kind::double_click, MouseButton::left,
         MouseButtonState::down},
    };
    for (const Case& c : cases) {
        const auto event = tray_click(c.type, c.button);
        ASSERT_TRUE(event.has_value()) << c.name;
        EXPECT_EQ(event->kind, c.kind) << c.name;
        EXPECT_EQ(event->button, c.which) << c.name;
        EXPECT_EQ(event->button_state, c.state) << c.name;
    }
    // The result is an optional, false here when empty: a triple press and button 8 both give
    // nothing.
    EXPECT_FALSE(tray_click(GDK_3BUTTON_PRESS, 1)) << "triple clicks have no kind";
    EXPECT_FALSE(tray_click(GDK_BUTTON_PRESS, 8)) << "extra buttons have no kind";
}

// Only releases open the menu. Button 3 always opens it, button 1 only when on_left is set, and
// button 2 never, even with on_left set.
TEST(TrayMenu, OpensOnTheRightReleaseAndOnTheLeftOnlyWhenAsked) {
    struct Case {
        const char* name;
        GdkEventType type;
        guint button;
        bool on_left;
        bool opens;
    } cases[] = {
        {"right release", GDK_BUTTON_RELEASE, 3, false, true},
        {"right press waits for the release", GDK_BUTTON_PRESS, 3, false, false},
        {"left release with the menu off the left button", GDK_BUTTON_RELEASE, 1, false, false},
        {"left release with the menu on the left button", GDK_BUTTON_RELEASE, 1, true, true},
        {"middle release", GDK_BUTTON_RELEASE, 2, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opens_tray_menu(c.type, c.button, c.on_left), c.opens) << c.name;
    }
}

} // namespace
} // namespace halvoro::desktop::gtk
