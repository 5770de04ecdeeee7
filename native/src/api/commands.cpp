/*
 * Runs sign-in, session revalidation and the public-IP lookup against AppState. Each copies the
 * client, base URL and session out in one read, makes its requests with no lock held, then writes
 * the outcome back. These versions take no session turn and keep no session generation; each write
 * simply sets or clears the user and cookie.
 */
#include "api/commands.hpp"

#include "state/session.hpp"

namespace halvoro::api {
namespace {

ServiceApi copy_service(const state::AppStateFields& f, const CommandOptions& options) {
    return ServiceApi{f.client, f.base_url, options.api_timeout};
}

} // namespace

Result<state::UserInfo> cmd_login(state::AppState& app, platform::CredentialStore& store,
                                  const std::string& username, const std::string& password,
                                  const CommandOptions& options) {
    const ServiceApi api =
        app.read([&](const state::AppStateFields& f) { return copy_service(f, options); });

    auto session = sign_in(api, username, password);
    if (!session) {
        return fail(session.error());
    }
    // Store first: a session that cannot be kept is not a sign-in.
    HALVORO_TRY(state::save_session(store, session->user, session->cookie));
    // This is reached only after the credential store accepted the session; a save failure returns
    // before the state changes.
    app.write([&](state::AppStateFields& f) {
        f.user = session->user;
        f.cookie = session->cookie;
    });
    return std::move(session->user);
}

Result<std::optional<state::UserInfo>> cmd_get_user(state::AppState& app,
                                                    platform::CredentialStore& store,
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
        return std::nullopt;
    }

    const CurrentUserReply reply = fetch_current_user(held.api, *held.cookie);
    // A user from the service replaces the cached one and is replied as the service sent it.
    if (const auto* user = std::get_if<state::UserInfo>(&reply)) {
        // The stored session keeps the user of the last sign-in.
        app.write([&](state::AppStateFields& f) { f.user = *user; });
        return *user;
    }
    // Only a refusal verdict or a non-user 2xx body gets past this test. For example, a 401 signs
    // the user out, while a 503 replies the held user.
    if (!refuses_session(reply)) {
        // Offline, or the service failing: stay signed in with what we have.
        return held.user;
    }
    app.write([](state::AppStateFields& f) {
        f.user.reset();
        f.cookie.reset();
    });
    // Clearing the store follows the state write; its outcome is not checked.
    state::clear_session(store);
    return std::nullopt;
}

Result<std::string> cmd_get_public_ip(state::AppState& app, const CommandOptions& options) {
    const auto client = app.read([](const state::AppStateFields& f) { return f.client; });
    if (!client) {
        return fail(platform::HttpFailure{platform::HttpFailureKind::builder, {}}.text());
    }
    return fetch_public_ip(*client, options.public_ip_url, options.public_ip_timeout);
}

} // namespace halvoro::api
