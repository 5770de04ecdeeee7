#pragma once

// The small translations between WebKitGTK/GDK and the shell, kept apart from the widgets so
// that they can be tested without a display.

#include "shell/types.hpp"

#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>

namespace halvoro::desktop::gtk {

// The script that hands one bridge message to the page: the text as a JSON string literal,
// ASCII only, so nothing in it can end the literal or the statement.
std::string receive_script(std::string_view text);

// A button event on the tray icon as the shell reports it; none for what the shell has no
// kind for (triple clicks, buttons past the third).
std::optional<shell::TrayIconEvent> tray_click(GdkEventType type, guint button);

// Whether this button event opens the tray menu: the right button's release, and the left
// button's when the menu opens on a left click.
bool opens_tray_menu(GdkEventType type, guint button, bool menu_on_left_click);

} // namespace halvoro::desktop::gtk
