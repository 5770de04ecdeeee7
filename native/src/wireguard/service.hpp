#pragma once

#include "common/result.hpp"
#include "platform/process.hpp"
#include "state/tool_paths.hpp"
#include "wireguard/context.hpp"

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace halvoro::wireguard {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds POLL_INTERVAL = 500ms;
inline constexpr int SERVICE_POLL_LIMIT_FIRST = 40;
inline constexpr int SERVICE_POLL_LIMIT_RETRY = 60;
inline constexpr int SERVICE_START_POLL = 3;
inline constexpr int SERVICE_FAILURE_POLL = 7;
inline constexpr std::size_t SERVICE_FAILURE_TEXT_MAX = 300;

// These block the calling thread for up to about a minute. A stop request ends them at
// their next pause, or before their next tool run, with CONNECT_CANCELLED_TEXT; without one
// they run as described.

// Installs the tunnel service from the configuration file; on a failed first attempt
// clears what is left (every wireguard.exe, the service, the interface) and tries once
// more with longer pauses. Only the second attempt's text is returned.
Status install_tunnel_with_retry(const TunnelContext& ctx, const state::ToolPaths& tools,
                                 const std::string& config_path, std::stop_token stop = {});

Status install_tunnel_service(const TunnelContext& ctx, const std::string& wireguard,
                              const std::string& config_path, bool retry,
                              std::stop_token stop = {});

// Runs "/uninstalltunnelservice" when something exists at the wireguard.exe path.
void uninstall_tunnel_service(const TunnelContext& ctx, const std::string& wireguard);

// Uninstalls the service and deletes the configuration file, whatever fails.
void remove_tunnel(const TunnelContext& ctx, const std::string& wireguard);

// Standard output decoded leniently and trimmed, or the launch failure unchanged.
Result<std::string> trimmed_stdout(const Result<platform::ProcessOutput>& run);

// The longest beginning of the text of at most `max_bytes` bytes that ends on a character
// boundary.
std::string truncate_output(std::string_view text, std::size_t max_bytes);

} // namespace halvoro::wireguard
