#include "api/commands.hpp"

#include "state/session.hpp"

#include <nlohmann/json.hpp>

namespace halvoro::api {
namespace {

ServiceApi copy_service(const state::AppStateFields& f, const CommandOptions& options) {
    return ServiceApi{f.client, f.base_url, options.api_timeout};
}

} // namespace

Result<std::string> cmd_login(state::AppState& app, platform::CredentialStore& store,
                              const std::string& username, const std::string& password,
                              const CommandOptions& options) {
    const ServiceApi api =
        app.read([&](const state::AppStateFields& f) { return copy_service(f, options); });

    auto session = sign_in(api, username, password);
    if (!session) {
        return fail(session.error());
    }
    // Store first: a session that cannot be kept is not a sign-in.
    if (auto saved = state::save_session(store, session->user, session->cookie); !saved) {
        return fail(saved.error());
    }
    app.write([&](state::AppStateFields& f) {
        f.user = session->user;
        f.cookie = session->cookie;
    });
    return user_info_ipc_body(session->user);
}

Result<std::string> cmd_get_user(state::AppState& app, platform::CredentialStore& store,
                                 const CommandOptions& options) {
    struct Held {
        ServiceApi api;
        std::optional<state::UserInfo> user;
        std::optional<std::string> cookie;
    };
    const Held held = app.read([&](const state::AppStateFields& f) {
        return Held{copy_service(f, options), f.user, f.cookie};
    });
    if (!held.user || !held.cookie) {
        return std::string("null");
    }

    const CurrentUserReply reply = fetch_current_user(held.api, *held.cookie);
    if (const auto* user = std::get_if<state::UserInfo>(&reply)) {
        // The stored session keeps the user of the last sign-in.
        app.write([&](state::AppStateFields& f) { f.user = *user; });
        return user_info_ipc_body(*user);
    }
    if (const auto* failed = std::get_if<RequestFailed>(&reply);
        failed != nullptr && failed->text.starts_with(NETWORK_FAILURE_PREFIX)) {
        // Offline: stay signed in with what we have.
        return user_info_ipc_body(*held.user);
    }
    app.write([](state::AppStateFields& f) {
        f.user.reset();
        f.cookie.reset();
    });
    state::clear_session(store);
    return std::string("null");
}

Result<std::string> cmd_get_public_ip(state::AppState& app, const CommandOptions& options) {
    const auto client = app.read([](const state::AppStateFields& f) { return f.client; });
    if (!client) {
        return fail(platform::HttpFailure{platform::HttpFailureKind::builder, {}}.text());
    }
    auto text = fetch_public_ip(*client, options.public_ip_url, options.public_ip_timeout);
    if (!text) {
        return fail(text.error());
    }
    return nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace halvoro::api
