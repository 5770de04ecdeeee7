#include "app/connect.hpp"

namespace halvoro::app {

ConnectCopy copy_for_connect(const state::AppStateFields& f) {
    return ConnectCopy{f.client,
                       f.base_url,
                       f.user ? f.user->id : std::string(),
                       f.cookie.value_or(""),
                       f.tool_paths,
                       f.settings.custom_dns.empty() ? std::nullopt
                                                     : std::optional(f.settings.custom_dns),
                       f.settings.kill_switch};
}

Status connect(const Services& services, state::AppState& state, const ConnectCopy& copy,
               ConnectGeneration generation) {
    const auto config =
        services.api.fetch_config(copy.client, copy.base_url, copy.user_id, copy.cookie);
    if (!config) {
        return fail(std::string(API_PREFIX) + config.error());
    }
    HALVORO_TRY(
        prefixed(WG_PREFIX, services.tunnel.connect_tunnel(generation, copy.tool_paths, *config,
                                                           copy.custom_dns, copy.kill_switch)));
    // Checked under the state lock: a teardown that started after the bring-up ended clears
    // the flag after this, or finds the generation changed.
    state.write([&](auto& f) {
        if (services.tunnel.is_current_connect(generation)) {
            f.connected = true;
        }
    });
    return ok();
}

} // namespace halvoro::app
