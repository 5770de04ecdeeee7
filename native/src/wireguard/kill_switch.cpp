/*
 * Builds and runs the PowerShell scripts that add and remove the kill switch's firewall rules.
 * Every rule is named with KILL_SWITCH_RULE_PREFIX, so one removal by that prefix finds them all.
 * enable_kill_switch clears old rules first, so repeated calls leave a single set. It clears them
 * again when creation exits with an error, so a partial set does not stay.
 */
#include "wireguard/kill_switch.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "wireguard/config.hpp"

namespace halvoro::wireguard {

std::string kill_switch_removal_script() {
    // The trailing wildcard matches every display name that starts with the prefix. With
    // SilentlyContinue, finding no rule is not an error.
    return fill("Get-NetFirewallRule -DisplayName '{}*' -ErrorAction SilentlyContinue | "
                "Remove-NetFirewallRule -ErrorAction SilentlyContinue",
                std::string(KILL_SWITCH_RULE_PREFIX));
}

std::string kill_switch_creation_script(std::string_view server_address) {
    const std::string prefix(KILL_SWITCH_RULE_PREFIX);
    // Four statements joined by semicolons run in one PowerShell call: block all outbound traffic,
    // then allow the tunnel interface, the server address and UDP to port 67 for DHCP.
    return fill("New-NetFirewallRule -DisplayName '{}BlockAll' -Direction Outbound -Action Block "
                "-Profile Any | Out-Null",
                prefix) +
           "; " +
           fill("New-NetFirewallRule -DisplayName '{}AllowTunnel' -Direction Outbound -Action "
                "Allow -InterfaceAlias '{}' -Profile Any | Out-Null",
                prefix, std::string(TUNNEL_NAME)) +
           "; " +
           fill("New-NetFirewallRule -DisplayName '{}AllowServer' -Direction Outbound -Action "
                "Allow -RemoteAddress '{}' -Profile Any | Out-Null",
                prefix, std::string(server_address)) +
           "; " +
           fill("New-NetFirewallRule -DisplayName '{}AllowDHCP' -Direction Outbound -Action "
                "Allow -Protocol UDP -RemotePort 67 -Profile Any | Out-Null",
                prefix);
}

void remove_kill_switch(const TunnelContext& ctx) {
    (void)ctx.runner->run(powershell(ctx, kill_switch_removal_script()));
}

Status enable_kill_switch(const TunnelContext& ctx, std::string_view server_address,
                          std::stop_token stop) {
    remove_kill_switch(ctx);
    // The stop request is checked only here. Once the creation script starts, it runs to its end.
    if (stop.stop_requested()) {
        return fail(std::string(CONNECT_CANCELLED_TEXT));
    }
    auto created = ctx.runner->run(powershell(ctx, kill_switch_creation_script(server_address)));
    if (!created) {
        return fail(created.error());
    }
    // A nonzero exit may leave some of the four rules in place, so they are removed before the
    // error text is returned.
    if (created->exit_code != 0) {
        remove_kill_switch(ctx);
        return fail(decode_utf8_lossy(created->err));
    }
    return ok();
}

} // namespace halvoro::wireguard
