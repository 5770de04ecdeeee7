#include "app/services.hpp"

#include "platform/credential_store.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/session.hpp"
#include "state/settings.hpp"
#include "wireguard/config.hpp"
#include "wireguard/kill_switch.hpp"
#include "wireguard/status.hpp"
#include "wireguard/tunnel.hpp"

namespace halvoro::app {
namespace {

// Operations of subsystems not linked into this build yet: each fails with this text or
// gives its "nothing" answer.
const std::string NOT_LINKED = "no disponible en esta compilación";

} // namespace

std::shared_ptr<const Services> system_services() {
    auto s = std::make_shared<Services>();
    const std::shared_ptr<platform::CredentialStore> store = platform::system_credential_store();
    // One for the whole run: it holds the connection mode and the relay process.
    const auto tunnel =
        std::make_shared<wireguard::TunnelControl>(wireguard::system_tunnel_context());

    s->load_settings = [] { return state::load_settings(); };
    s->save_settings = [](const state::Settings& settings) {
        return state::save_settings(settings);
    };
    s->load_session = [store] { return state::load_session(*store); };
    s->save_session = [store](const state::UserInfo& user, const std::string& cookie) {
        return state::save_session(*store, user, cookie);
    };
    s->clear_session = [store] { state::clear_session(*store); };

    s->make_http_client = []() -> Result<HttpClientHandle> { return HttpClientHandle(); };
    s->fetch_config = [](const HttpClientHandle&, const std::string&, const std::string&,
                         const std::string&) -> Result<std::string> { return fail(NOT_LINKED); };
    s->create_guest_session = [](const HttpClientHandle&,
                                 const std::string&) -> Result<GuestSession> {
        return fail(NOT_LINKED);
    };
    s->sign_out = [](const HttpClientHandle&, const std::string&, const std::string&) {};
    s->cmd_login = [](state::AppState&, const std::string&,
                      const std::string&) -> Result<state::UserInfo> { return fail(NOT_LINKED); };
    s->cmd_get_user = [](state::AppState&) -> Result<std::optional<state::UserInfo>> {
        return std::optional<state::UserInfo>();
    };
    s->cmd_get_public_ip = [](state::AppState&) -> Result<std::string> { return fail(NOT_LINKED); };

    s->remove_kill_switch = [tunnel] { tunnel->remove_kill_switch(); };
    s->resolve_tool_path = [](const std::string& dir, const std::string& name) {
        return wireguard::resolve_tool_path(dir, name);
    };
    s->connect_tunnel = [tunnel](const state::ToolPaths& tools, const std::string& config,
                                 const std::optional<std::string>& dns, bool kill_switch) {
        return tunnel->connect_tunnel(tools, config, dns, kill_switch);
    };
    s->disconnect_tunnel = [tunnel](const std::string& wireguard) {
        (void)tunnel->disconnect_tunnel(wireguard);
    };
    s->is_tunnel_service_running = [tunnel] { return tunnel->is_tunnel_service_running(); };
    s->read_tunnel_stats = [tunnel](const std::string& wg) -> std::optional<ConnectionStatus> {
        auto stats = wireguard::read_tunnel_stats(tunnel->context(), wg);
        if (!stats) {
            return std::nullopt;
        }
        return ConnectionStatus{stats->connected, stats->bytesReceived, stats->bytesSent,
                                stats->virtualIp, stats->lastHandshake};
    };
    s->read_virtual_ip = [tunnel] { return wireguard::read_virtual_ip(tunnel->context()); };
    s->current_connection_mode = [tunnel] { return tunnel->current_connection_mode(); };

    s->path_exists = [](const std::string& path) { return platform::path_exists(path); };
    s->executable_path = [] { return platform::executable_path(); };
    s->system_dir = [] { return platform::system_dir(); };
    s->runner = platform::system_process_runner();
    return s;
}

} // namespace halvoro::app
