#pragma once

// The tray icon's and the main window's handlers. Event-loop thread, but for the connect task.

#include "app/services.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace halvoro::app {

inline constexpr std::string_view MAIN_WINDOW = "main";

std::optional<shell::Window> get_main_window(shell::App& app);

// Shows the window "main", from the tray too, and gives it the focus: the tray's "Mostrar
// ventana", and a later start's request.
void show_main_window(shell::App& app);

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
// "quit" and a close that ends the program first tell the claim of the one running copy (when
// one is managed) that this copy takes no more later starts.
void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event,
                        const std::shared_ptr<const Services>& services);
// Attached to the window "main": hides instead of closing while keeping in background is on.
void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

} // namespace halvoro::app
