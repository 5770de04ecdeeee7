#pragma once

#include "app/assets.hpp"
#include "build_settings.hpp"
#include "shell/shell.hpp"

namespace halvoro {
extern const unsigned char DEFAULT_WINDOW_ICON_RGBA[4096];
}

namespace halvoro::app {

inline constexpr std::string_view APP_IDENTIFIER = "com.halvoro.app";
inline constexpr std::string_view APP_VERSION = build::VERSION;
inline constexpr std::string_view ASSET_SCHEME = "halvoro";

// The program's whole built-in configuration. Cannot fail: every value is constant.
shell::Context generate_context(const EmbeddedAssets& assets);

} // namespace halvoro::app
