#pragma once

#include "app/install_folders.hpp"
#include "app/services.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <string_view>

namespace halvoro::app {

inline constexpr std::string_view PRODUCT_NAME = "Halvoro";

// The setup hook: event-loop thread, once, before any command, tray or window event.
Status setup_app(shell::App& app, const std::shared_ptr<const Services>& services);

} // namespace halvoro::app
