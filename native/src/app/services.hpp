#pragma once

// What the program's commands and handlers call in the other subsystems and the system, one
// group per subsystem: the program wires the real operations in (wiring.cpp), tests put
// recording stand-ins in their place.

#include "api/service.hpp"
#include "common/result.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "state/user.hpp"
#include "wireguard/status.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::platform {
class HttpClient;
}
namespace halvoro::wireguard {
class TunnelControl;
}

namespace halvoro::app {

using HttpClientHandle = std::shared_ptr<platform::HttpClient>;

// A connect's place among the tunnel operations, taken when the connect is asked for (before
// its configuration is downloaded): any teardown after that cancels it.
using ConnectGeneration = std::uint64_t;

// Application state and persistence.
struct StateServices {
    std::function<state::Settings()> load_settings;
    std::function<Status(const state::Settings&)> save_settings;
    std::function<std::optional<state::StoredSession>()> load_session;
    std::function<Status(const state::UserInfo&, const std::string& cookie)> save_session;
    std::function<void()> clear_session;
};

// The service API client.
struct ApiServices {
    std::function<Result<HttpClientHandle>()> make_http_client;
    std::function<Result<std::string>(const HttpClientHandle&, const std::string& base_url,
                                      const std::string& user_id, const std::string& cookie)>
        fetch_config;
    std::function<Result<api::Session>(const HttpClientHandle&, const std::string& base_url)>
        create_guest_session;
    // Every outcome is ignored.
    std::function<void(const HttpClientHandle&, const std::string& base_url,
                       const std::string& cookie)>
        sign_out;
    // The bodies of the sign-in, current-user and public-IP commands (task threads).
    std::function<Result<state::UserInfo>(state::AppState&, const std::string& username,
                                          const std::string& password)>
        login;
    std::function<Result<std::optional<state::UserInfo>>(state::AppState&)> get_user;
    std::function<Result<std::string>(state::AppState&)> get_public_ip;
};

// Tunnel control.
struct TunnelServices {
    std::function<void()> remove_kill_switch;
    std::function<std::string(const std::string& resource_dir, const std::string& name)>
        resolve_tool_path;
    // Event-loop thread, where the connect is asked for, so that a teardown asked for after
    // it is sure to cancel it.
    std::function<ConnectGeneration()> begin_connect;
    // No teardown has started since the connect was asked for. Takes no lock of its own.
    std::function<bool(ConnectGeneration)> is_current_connect;
    // A connect was asked for since the last teardown started: under way, done or failed.
    std::function<bool()> connect_since_teardown;
    std::function<Status(ConnectGeneration, const state::ToolPaths&, const std::string& config,
                         const std::optional<std::string>& custom_dns, bool kill_switch)>
        connect_tunnel;
    // Cancels every connect asked for before it, then tears down.
    std::function<void(const std::string& wireguard_path)> disconnect_tunnel;
    // The status the page polls: counters and handshake while the service runs and wg reads
    // them, else the address alone; nothing while the service is down.
    std::function<wireguard::ConnectionStatus(const std::string& wg_path)> connection_status;
    std::function<std::optional<std::string>()> current_connection_mode;
};

// The system.
struct SystemServices {
    std::function<bool(const std::string& path)> path_exists;
    std::function<Result<std::string>()> executable_path;
    std::function<std::string()> system_dir;
    // The security identifier of the user the program runs as.
    std::function<Result<std::string>()> user_sid;
    // Writes a file for an elevated tool to read into the program-data folder's "Halvoro"
    // folder, which only the system and administrators can change, and gives its path.
    std::function<Result<std::string>(const std::string& name, std::string_view bytes)>
        write_tool_file;
    // Every outcome is ignored.
    std::function<void(const std::string& path)> remove_file;
    std::shared_ptr<platform::ProcessRunner> runner;
};

struct Services {
    StateServices state;
    ApiServices api;
    TunnelServices tunnel;
    SystemServices system;
};

// The program's table, with every operation of the real subsystems.
std::shared_ptr<const Services> system_services();

// Puts the tunnel control's operations into the table; the program's control is one for the
// whole run, since it holds the connection mode and the relay process.
void wire_tunnel_control(TunnelServices& services,
                         std::shared_ptr<wireguard::TunnelControl> tunnel);

} // namespace halvoro::app
