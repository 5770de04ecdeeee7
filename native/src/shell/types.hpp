#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace halvoro::shell {

// Straight (non-premultiplied) RGBA, row by row from the top.
struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Icon&) const = default;
};

// One window as the configuration declares it; sizes in logical pixels.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = false;
    bool visible = true;
    bool resizable = true;
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;

    bool operator==(const MenuItem&) const = default;
};

struct MenuSeparator {
    bool operator==(const MenuSeparator&) const = default;
};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Menu {
    std::vector<MenuEntry> entries;
};

// A menu in the given order; item ids must be non-empty and distinct, since the menu event
// names the chosen item by its id alone.
Result<Menu> make_menu(std::vector<MenuEntry> entries);

// The tray icon as a desktop shows it.
struct TrayDescription {
    std::string tooltip;
    Icon icon;
    Menu menu;
    bool menu_on_left_click = true;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { down, up };

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;               // click and double click
    MouseButtonState button_state = MouseButtonState::up; // click
};

struct MenuEvent {
    std::string id;
};

// A file served to a window.
struct Asset {
    std::string bytes;
    std::string mime_type;
};

// A file as the program keeps it: one Brotli stream, in storage that lasts as long as the
// program, so a browser that decodes Brotli can take it as it is.
struct StoredAsset {
    std::span<const unsigned char> brotli;
    std::string mime_type;
};

} // namespace halvoro::shell
