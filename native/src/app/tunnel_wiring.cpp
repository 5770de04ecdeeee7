/*
 * Binds each tunnel slot of TunnelServices to one shared TunnelControl. Every lambda but
 * resolve_tool_path copies the shared pointer, so the control lives as long as any copy of these
 * slots does, and each call passes its arguments on unchanged.
 */
#include "app/services.hpp"

#include "wireguard/config.hpp"
#include "wireguard/status.hpp"
#include "wireguard/tunnel.hpp"

namespace halvoro::app {

void wire_tunnel_control(TunnelServices& s, std::shared_ptr<wireguard::TunnelControl> tunnel) {
    s.remove_kill_switch = [tunnel] { tunnel->remove_kill_switch(); };
    // Captures nothing: it is a free function of the wireguard module, the same whatever control
    // is wired.
    s.resolve_tool_path = [](const std::string& dir, const std::string& name) {
        return wireguard::resolve_tool_path(dir, name);
    };
    // The generation handed out here is what is_current_connect and connect_tunnel later check, so
    // all of them must reach this same control.
    s.begin_connect = [tunnel] { return tunnel->begin_connect(); };
    s.is_current_connect = [tunnel](ConnectGeneration generation) {
        return tunnel->is_current(generation);
    };
    s.connect_since_teardown = [tunnel] { return tunnel->connect_since_teardown(); };
    s.connect_tunnel = [tunnel](ConnectGeneration generation, const state::ToolPaths& tools,
                                const std::string& config, const std::optional<std::string>& dns,
                                bool kill_switch) {
        return tunnel->connect_tunnel(generation, tools, config, dns, kill_switch);
    };
    s.disconnect_tunnel = [tunnel](const std::string& wireguard) {
        tunnel->disconnect_tunnel(wireguard);
    };
    s.connection_status = [tunnel](const std::string& wg) { return tunnel->connection_status(wg); };
    s.current_connection_mode = [tunnel] { return tunnel->current_connection_mode(); };
}

} // namespace halvoro::app
