/*
 * Pure translations between GDK events, shell types and page script: building the call that hands
 * one bridge text to the page, mapping a tray button event to a shell event, and deciding whether
 * it opens the tray menu.
 */
#include "shell/desktop/gtk/page_glue.hpp"

#include "shell/json.hpp"

namespace halvoro::desktop::gtk {

std::string receive_script(std::string_view text) {
    // Compact (indent -1) and ASCII-escaped; invalid UTF-8 is replaced instead of throwing, so
    // every text yields a script.
    const std::string literal =
        shell::Json(std::string(text)).dump(-1, ' ', true, shell::Json::error_handler_t::replace);
    return "window.__halvoroBridge.receive(" + literal + ");";
}

std::optional<shell::TrayIconEvent> tray_click(GdkEventType type, guint button) {
    using shell::MouseButton;
    using shell::MouseButtonState;
    using Kind = shell::TrayIconEvent::Kind;
    MouseButton which{};
    switch (button) {
    case 1:
        which = MouseButton::left;
        break;
    case 2:
        which = MouseButton::middle;
        break;
    case 3:
        which = MouseButton::right;
        break;
    // Buttons past the third give no event, whatever the event type.
    default:
        return std::nullopt;
    }
    switch (type) {
    case GDK_BUTTON_PRESS:
        return shell::TrayIconEvent{Kind::click, which, MouseButtonState::down};
    case GDK_BUTTON_RELEASE:
        return shell::TrayIconEvent{Kind::click, which, MouseButtonState::up};
    // GDK sends this after the second press event, so that press also reports a plain down click.
    case GDK_2BUTTON_PRESS:
        return shell::TrayIconEvent{Kind::double_click, which, MouseButtonState::down};
    default:
        return std::nullopt;
    }
}

bool opens_tray_menu(GdkEventType type, guint button, bool menu_on_left_click) {
    // Presses never open the menu. A left release opens it only with the flag set.
    return type == GDK_BUTTON_RELEASE && (button == 3 || (button == 1 && menu_on_left_click));
}

} // namespace halvoro::desktop::gtk
