#pragma once

// The one connect that the page's connect, the guest access and the tray's connect share.

#include "app/services.hpp"
#include "common/result.hpp"
#include "state/app_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace halvoro::app {

inline constexpr std::string_view API_PREFIX = "[API] ";
inline constexpr std::string_view WG_PREFIX = "[WG] ";

// What a connect copies out of the state under its lock.
struct ConnectCopy {
    HttpClientHandle client;
    std::string base_url;
    std::string user_id;
    std::string cookie;
    state::ToolPaths tool_paths;
    std::optional<std::string> custom_dns; // none when the setting is empty
    bool kill_switch = false;
};
ConnectCopy copy_for_connect(const state::AppStateFields& fields);

// Task thread, with the state lock free. Fetches the configuration, brings the tunnel up and
// marks the state connected unless a teardown has started since the connect was asked for.
// The API client's failures come back behind API_PREFIX, tunnel control's behind WG_PREFIX;
// a failed connect that a teardown overtook answers "[WG] Conexión cancelada", whatever
// failed.
Status connect(const Services& services, state::AppState& state, const ConnectCopy& copy,
               ConnectGeneration generation);

} // namespace halvoro::app
