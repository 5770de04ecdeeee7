#pragma once

#include "common/result.hpp"
#include "wireguard/context.hpp"

#include <stop_token>
#include <string>
#include <string_view>

namespace halvoro::wireguard {

// Removes every firewall rule whose display name begins with KILL_SWITCH_RULE_PREFIX,
// whoever made it; the outcome is ignored.
void remove_kill_switch(const TunnelContext& ctx);

// Replaces the rules with the four of the kill switch, the server address excepted.
// Failures: PowerShell's launch failure, or its standard error as it is; CONNECT_CANCELLED_TEXT
// when a stop request comes before the rules are made.
Status enable_kill_switch(const TunnelContext& ctx, std::string_view server_address,
                          std::stop_token stop = {});

std::string kill_switch_removal_script();
std::string kill_switch_creation_script(std::string_view server_address);

} // namespace halvoro::wireguard
