#include "app/setup.hpp"

#include "app/tray.hpp"
#include "build_settings.hpp"
#include "platform/system.hpp"
#include "shell/fatal.hpp"
#include "state/app_state.hpp"

namespace halvoro::app {
namespace {

std::string wireguard_tool(const Services& s, const std::string& resource_dir,
                           const std::string& name) {
    std::string path = s.tunnel.resolve_tool_path(resource_dir, name);
    if (s.system.path_exists(path)) {
        return path;
    }
    // Untested on purpose: a missing tool is reported where it is used.
    return platform::join_path(WIREGUARD_INSTALL_FOLDER, name);
}

} // namespace

Status setup_app(shell::App& app, const std::shared_ptr<const Services>& services) {
    const Services& s = *services;

    // A kill switch left by a run that ended without teardown goes, whatever the settings.
    s.tunnel.remove_kill_switch();

    // The tools' folder: without a resource folder, relative to the working folder.
    const std::string resource_dir = app.resource_dir().value_or("");

    // The one HTTP client every request shares.
    auto client = s.api.make_http_client();
    if (!client) {
        shell::fatal("Failed to build HTTP client: " + client.error());
    }

    // The service's address.
    std::string base_url(build::API_BASE_URL);

    // The tunnel's tools; WireGuard's from its own install folder when not beside the program.
    state::ToolPaths tool_paths{wireguard_tool(s, resource_dir, "wireguard.exe"),
                                wireguard_tool(s, resource_dir, "wg.exe"),
                                s.tunnel.resolve_tool_path(resource_dir, "wstunnel.exe")};

    // The stored session and settings: failed loads give a signed-out start and the default
    // settings.
    auto session = s.state.load_session();
    auto settings = s.state.load_settings();

    // The shared state, installed before the page can make its first call.
    state::AppStateFields fields;
    fields.client = std::move(*client);
    fields.base_url = std::move(base_url);
    if (session) {
        fields.user = std::move(session->user);
        fields.cookie = std::move(session->cookie);
    }
    fields.tool_paths = std::move(tool_paths);
    fields.settings = std::move(settings);
    fields.connected = false;
    app.manage(std::make_shared<state::AppState>(std::move(fields)));

    // The tray menu. Its items never change: the handlers check the state instead.
    const auto item = [](const char* id, const char* text) {
        return shell::MenuItem{id, text, true, std::nullopt};
    };
    const shell::MenuItem show = item("show", "Mostrar ventana");
    const shell::MenuItem connect = item("connect", "Conectar VPN");
    const shell::MenuItem disconnect = item("disconnect", "Desconectar VPN");
    const shell::MenuSeparator first_separator;
    const shell::MenuSeparator second_separator;
    const shell::MenuItem quit = item("quit", "Salir");
    auto menu =
        shell::make_menu({show, first_separator, connect, disconnect, second_separator, quit});
    if (!menu) {
        return fail(menu.error());
    }

    // The tray icon. The menu opens on the right button only.
    shell::TrayIcon tray;
    tray.description.tooltip = std::string(PRODUCT_NAME);
    tray.description.icon = app.default_window_icon();
    tray.description.menu = std::move(*menu);
    tray.description.menu_on_left_click = false;
    tray.on_menu_event = [services](shell::App& a, const shell::MenuEvent& event) {
        on_tray_menu_event(a, event, services);
    };
    tray.on_tray_icon_event = on_tray_icon_event;
    HALVORO_TRY(app.create_tray(std::move(tray)));

    // Closing the main window hides it instead when the program is kept in the background.
    if (auto window = get_main_window(app)) {
        window->on_event([&app, handle = *window](shell::WindowEvent& event) mutable {
            on_main_window_event(app, handle, event);
        });
    }
    return ok();
}

} // namespace halvoro::app
