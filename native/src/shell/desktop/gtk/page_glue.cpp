#include "shell/desktop/gtk/page_glue.hpp"

#include "shell/json.hpp"

#include <glib.h>

#include <memory>

namespace halvoro::desktop::gtk {

std::string page_origin(std::string_view uri) {
    const std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return "";
    }
    const std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(parsed, g_uri_unref);
    const char* host = g_uri_get_host(parsed);
    if (host == nullptr || *host == '\0') {
        return "";
    }
    std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
    const std::string_view h(host);
    if (h.find(':') != std::string_view::npos) {
        origin += "[" + std::string(h) + "]"; // IPv6 literal
    } else {
        origin += h;
    }
    if (const int port = g_uri_get_port(parsed); port > 0) {
        origin += ":" + std::to_string(port);
    }
    return origin;
}

Navigation navigation_for(std::string_view uri, std::string_view local_origin) {
    const std::string text(uri);
    // Lower-cased and interned: nothing to free.
    const char* scheme = g_uri_peek_scheme(text.c_str());
    const std::string lowered = scheme != nullptr ? scheme : "";
    if (lowered == "mailto") {
        return Navigation::open_outside;
    }
    const std::string origin = page_origin(uri);
    if (!origin.empty() &&
        g_ascii_strcasecmp(origin.c_str(), std::string(local_origin).c_str()) == 0) {
        return Navigation::stay;
    }
    if ((lowered == "http" || lowered == "https") && !origin.empty()) {
        return Navigation::open_outside;
    }
    return Navigation::refuse;
}

std::string receive_script(std::string_view text) {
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
    default:
        return std::nullopt;
    }
    switch (type) {
    case GDK_BUTTON_PRESS:
        return shell::TrayIconEvent{Kind::click, which, MouseButtonState::down};
    case GDK_BUTTON_RELEASE:
        return shell::TrayIconEvent{Kind::click, which, MouseButtonState::up};
    case GDK_2BUTTON_PRESS:
        return shell::TrayIconEvent{Kind::double_click, which, MouseButtonState::down};
    default:
        return std::nullopt;
    }
}

bool opens_tray_menu(GdkEventType type, guint button, bool menu_on_left_click) {
    return type == GDK_BUTTON_RELEASE && (button == 3 || (button == 1 && menu_on_left_click));
}

} // namespace halvoro::desktop::gtk
