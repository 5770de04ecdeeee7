#pragma once

#include "wireguard/context.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::wireguard {

// The status record returned to the page.
struct ConnectionStatus {
    bool connected = false;
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesSent = 0;
    std::optional<std::string> virtualIp;
    std::optional<std::string> lastHandshake; // "hace {}s", "hace {}m" or "hace {}h"

    bool operator==(const ConnectionStatus&) const = default;
};

// Whether sc.exe reports the tunnel service RUNNING; false when sc cannot be launched.
bool is_tunnel_service_running(const TunnelContext& ctx);

// The first peer's counters and handshake age from "wg show quillon dump", the virtual
// address from the configuration file; none when wg cannot run, fails or prints no usable
// peer line.
std::optional<ConnectionStatus> read_tunnel_stats(const TunnelContext& ctx, const std::string& wg);

// The record the status command answers with.
ConnectionStatus connection_status(const TunnelContext& ctx, const std::string& wg);

// "hace {}s" / "hace {}m" / "hace {}h" for a handshake at `handshake` Unix seconds.
std::string handshake_age_text(std::uint64_t handshake, std::chrono::system_clock::time_point now);

// An unsigned 64-bit decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

} // namespace halvoro::wireguard
