/*
 * Runs sign-in, session revalidation and the public-IP lookup. Each call copies what it needs out
 * of AppState in one read, makes its requests with no lock held, then writes the outcome back.
 * Every sign-in and sign-out bumps session_generation inside session_turn. revalidate_user
 * compares the generation it read before its request with the one it finds afterwards, so a
 * session change made in the meantime wins over the older reply.
 */
#include "api/calls.hpp"

#include "state/session.hpp"

#include <cstdint>

namespace halvoro::api {
namespace {

ServiceApi copy_service(const state::AppStateFields& f, const CallOptions& options) {
    return ServiceApi{f.client, f.base_url, options.api_timeout};
}

} // namespace

Result<state::UserInfo> login(state::AppState& app, platform::CredentialStore& store,
                              const std::string& username, const std::string& password,
                              const CallOptions& options) {
    const ServiceApi api =
        app.read([&](const state::AppStateFields& f) { return copy_service(f, options); });

    auto session = sign_in(api, username, password);
    if (!session) {
        return fail(session.error());
    }
    return app.session_turn([&]() -> Result<state::UserInfo> {
        // Store first: a session that cannot be kept is not a sign-in.
        HALVORO_TRY(state::save_session(store, session->user, session->cookie));
        app.write([&](state::AppStateFields& f) {
            f.user = session->user;
            f.cookie = session->cookie;
            // Bumping the generation makes any revalidation already in flight leave the state
            // alone when its reply arrives.
            ++f.session_generation;
        });
        return std::move(session->user);
    });
}

Result<std::optional<state::UserInfo>> revalidate_user(state::AppState& app,
                                                       platform::CredentialStore& store,
                                                       const CallOptions& options) {
    struct Held {
        ServiceApi api;
        std::optional<state::UserInfo> user;
        std::optional<std::string> cookie;
        std::uint64_t session = 0;
    };
    // One read takes the service, the session and its generation together, so all of them belong
    // to the same session.
    const Held held = app.read([&](const state::AppStateFields& f) {
        return Held{copy_service(f, options), f.user, f.cookie, f.session_generation};
    });
    if (!held.user || !held.cookie) {
        return std::nullopt;
    }

    const CurrentUserReply reply = fetch_current_user(held.api, *held.cookie);
    // A sign-in or sign-out while the request ran has the last word: then nothing changes,
    // and the reply is whoever is signed in now.
    std::optional<state::UserInfo> now;
    if (const auto* user = std::get_if<state::UserInfo>(&reply)) {
        // The stored session keeps the user of the last sign-in.
        app.write([&](state::AppStateFields& f) {
            // A refreshed user is written only if the session is still the one that was sent. For
            // example, a generation read as 3 and still 3 is written; a sign-in in the meantime
            // makes it 4, and the reply becomes that newer user instead.
            if (f.session_generation == held.session) {
                f.user = *user;
            }
            now = f.user;
        });
        return now;
    }
    if (!refuses_session(reply)) {
        // Offline, or the service failing: stay signed in with what we have.
        return app.read([&](const state::AppStateFields& f) {
            // Nothing is written here; the held user is replied only while the same session still
            // stands.
            return f.session_generation == held.session ? held.user : f.user;
        });
    }
    return app.session_turn([&] {
        bool signed_out = false;
        app.write([&](state::AppStateFields& f) {
            if (f.session_generation == held.session) {
                f.user.reset();
                f.cookie.reset();
                ++f.session_generation;
                signed_out = true;
            }
            now = f.user;
        });
        if (signed_out) {
            // The stored session is cleared only when this call did the sign-out, so a newer
            // sign-in's stored session stays.
            state::clear_session(store);
        }
        return now;
    });
}

Result<std::string> lookup_public_ip(state::AppState& app, const CallOptions& options) {
    const auto client = app.read([](const state::AppStateFields& f) { return f.client; });
    if (!client) {
        // With no client, this fails with the client layer's builder failure text, without the
        // network prefix.
        return fail(platform::HttpFailure{platform::HttpFailureKind::builder, {}}.text());
    }
    return fetch_public_ip(*client, options.public_ip_url, options.public_ip_timeout);
}

} // namespace halvoro::api
