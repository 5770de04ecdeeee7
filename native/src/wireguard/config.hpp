#pragma once

#include "build_settings.hpp"
#include "common/result.hpp"
#include "platform/private_file.hpp"
#include "wireguard/context.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvoro::wireguard {

inline constexpr std::string_view TUNNEL_NAME = "quillon";
inline constexpr std::string_view TUNNEL_SERVICE_NAME = "WireGuardTunnel$quillon";
inline constexpr std::string_view SERVER_ADDRESS = build::SERVER_ADDRESS;
inline constexpr std::uint16_t DIRECT_PORT = 51820;
inline constexpr std::string_view RELAY_TARGET_ADDRESS = build::RELAY_TARGET_ADDRESS;
inline constexpr std::string_view RELAY_SERVER_URL = build::RELAY_SERVER_URL;
inline constexpr std::uint16_t RELAY_LOCAL_PORT = 58062;
inline constexpr std::uint16_t RELAY_REMOTE_PORT = 58061;
inline constexpr int RELAY_MTU = 1400;
inline constexpr int HOST_ROUTE_METRIC = 5;
inline constexpr std::string_view KILL_SWITCH_RULE_PREFIX = "HalvoroKillSwitch_";

// SERVER_ADDRESS followed by ":51820".
std::string direct_endpoint();

// The lines of a configuration text: split at line feeds, a carriage return before a line
// feed dropped, no empty line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

std::string rewrite_dns_line(std::string_view line, std::string_view custom_dns);
std::string rewrite_endpoint_line(std::string_view line);
std::string rewrite_relay_config(std::string_view text);

// Every line through rewrite_dns_line / rewrite_endpoint_line, joined with line feeds.
std::string rewrite_dns(std::string_view text, std::string_view custom_dns);
std::string rewrite_endpoints(std::string_view text);

inline constexpr std::string_view CUSTOM_DNS_CONTROL_CHARACTERS =
    "El DNS personalizado no puede contener saltos de línea ni caracteres de control";

// The custom DNS text lands in a configuration that a privileged service installs, while
// the settings file it comes from is writable by unprivileged programs: a line break or
// any other control character (C0, DEL, C1, U+2028, U+2029) would add lines of its own, so
// such a text, or one that is not UTF-8, is refused with CUSTOM_DNS_CONTROL_CHARACTERS. The
// settings command checks with the same rule before storing the text.
Status check_custom_dns(std::string_view custom_dns);

// The configuration file's folder, "Halvoro\tunnel" under the program-data folder: the
// file is installed by a privileged service, so only the system and administrators may
// change that folder (the user's temporary folder would let any program of the user swap
// the file before it is installed).
std::string tunnel_config_dir(const TunnelContext& ctx);

// The configuration file: that folder joined with "quillon.conf" (the tunnel takes its
// name from the file's).
std::string tunnel_config_path(const TunnelContext& ctx);

// Writes the configuration file as a private file in its private folder, both made as
// needed, and keeps it held until the result is destroyed: hold it until the tunnel's
// installation has ended, so the file installed is the file written. Failures are OS
// error texts.
Result<std::unique_ptr<platform::HeldFile>> write_tunnel_config(const TunnelContext& ctx,
                                                                std::string_view text);

// The record of the running relay client, "relay-process" in the configuration file's
// folder: its stamp, so that the next run can end it (its handle ends with this run) and
// never mistakes another program's process for it.
std::string relay_record_path(const TunnelContext& ctx);

// Writes the record as a private file, as the configuration file is written.
Status write_relay_record(const TunnelContext& ctx, const platform::ProcessStamp& relay);

// The recorded stamp; none when there is no record or it is not one.
std::optional<platform::ProcessStamp> read_relay_record(const TunnelContext& ctx);

// The tunnel's own address from the configuration file's first Address line, without
// trailing "/32"; none when the file is missing, unreadable, not UTF-8 or has no such line.
std::optional<std::string> read_virtual_ip(const TunnelContext& ctx);

// R\resources\bin\N when something exists there, otherwise R\bin\N (not tested).
std::string resolve_tool_path(std::string_view resource_dir, std::string_view exe);

// A path as shown in a message: in double quotes, backslashes doubled, quotes and control
// characters escaped.
std::string quoted_path(std::string_view path);

} // namespace halvoro::wireguard
