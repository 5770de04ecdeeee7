#include "app/connect.hpp"

#include "wireguard/context.hpp"

namespace halvoro::app {
namespace {

// The download and the bring-up; their failures behind their prefixes.
Status bring_up(const Services& services, const ConnectCopy& copy, ConnectGeneration generation) {
    const auto config =
        services.api.fetch_config(copy.client, copy.base_url, copy.user_id, copy.cookie);
    if (!config) {
        return fail(std::string(API_PREFIX) + config.error());
    }
    return prefixed(WG_PREFIX, services.tunnel.connect_tunnel(generation, copy.tool_paths, *config,
                                                              copy.custom_dns, copy.kill_switch));
}

} // namespace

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
    // A connect that a teardown overtook answers as a bring-up the teardown interrupted does,
    // whichever step failed (the download of a session just signed out, say); one overtaken
    // before it started asks the service for nothing.
    const auto cancelled = [&] {
        return fail(std::string(WG_PREFIX) + std::string(wireguard::CONNECT_CANCELLED_TEXT));
    };
    if (!services.tunnel.is_current_connect(generation)) {
        return cancelled();
    }
    if (auto done = bring_up(services, copy, generation); !done) {
        if (!services.tunnel.is_current_connect(generation)) {
            return cancelled();
        }
        return done;
    }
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
