/*
 * Reports the tunnel's state for display. connection_status asks sc.exe whether the service runs.
 * It then reads the byte counts and last handshake from "wg show quillon dump", and the virtual
 * address from the configuration file. A service that is not running gives the default status. A
 * running service whose dump cannot be read is reported as connected, with only the virtual
 * address filled in.
 */
#include "wireguard/status.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "wireguard/config.hpp"

#include <limits>
#include <vector>

namespace halvoro::wireguard {
namespace {

// Empty fields are kept: "a\t\tb" gives three fields with an empty middle one. A line without a
// tab gives one field.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

} // namespace

bool is_tunnel_service_running(const TunnelContext& ctx) {
    auto query =
        ctx.runner->run(system_tool(ctx, "sc.exe", {"query", std::string(TUNNEL_SERVICE_NAME)}));
    return query && decode_utf8_lossy(query->out).find("RUNNING") != std::string::npos;
}

// Takes an optional leading "+", then decimal digits only; an empty text or "+" alone is refused.
// The check before multiplying is exact: value × 10 + digit fits only when value ≤ (max − digit) /
// 10, so 18446744073709551616 is refused.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// A clock before the epoch counts as 0, and a handshake in the future gives an age of 0. Examples:
// 59 s gives "hace 59s", 60 s gives "hace 1m", 7300 s gives "hace 2h".
std::string handshake_age_text(std::uint64_t handshake, std::chrono::system_clock::time_point now) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::uint64_t current = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
    const std::uint64_t age = current > handshake ? current - handshake : 0;
    if (age < 60) {
        return fill("hace {}s", age);
    }
    if (age < 3600) {
        return fill("hace {}m", age / 60);
    }
    return fill("hace {}h", age / 3600);
}

std::optional<ConnectionStatus> read_tunnel_stats(const TunnelContext& ctx, const std::string& wg) {
    auto dump = ctx.runner->run({wg, {"show", std::string(TUNNEL_NAME), "dump"}, {}});
    if (!dump || dump->exit_code != 0) {
        return std::nullopt;
    }
    const std::string text = decode_utf8_lossy(dump->out);
    const auto lines = split_lines(text);
    // The dump's first line describes the interface and the second the first peer. Only that peer
    // is read, using its fifth, sixth and seventh fields: latest handshake, bytes received and
    // bytes sent.
    if (lines.size() < 2) {
        return std::nullopt;
    }
    const auto fields = split_tabs(lines[1]);
    if (fields.size() < 7) {
        return std::nullopt;
    }
    ConnectionStatus status;
    status.connected = true;
    // A handshake of 0 means none has happened yet, so lastHandshake stays empty.
    if (auto handshake = parse_u64(fields[4]); handshake && *handshake != 0) {
        status.lastHandshake = handshake_age_text(*handshake, ctx.clock->now());
    }
    // A field that does not parse counts as 0 bytes, not as a failure.
    status.bytesReceived = parse_u64(fields[5]).value_or(0);
    status.bytesSent = parse_u64(fields[6]).value_or(0);
    status.virtualIp = read_virtual_ip(ctx);
    return status;
}

ConnectionStatus connection_status(const TunnelContext& ctx, const std::string& wg) {
    if (!is_tunnel_service_running(ctx)) {
        return {};
    }
    if (auto stats = read_tunnel_stats(ctx, wg)) {
        return *stats;
    }
    return {true, 0, 0, read_virtual_ip(ctx), std::nullopt};
}

} // namespace halvoro::wireguard
