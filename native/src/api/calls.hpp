#pragma once

// The API calls behind the page's `cmd_login`, `cmd_get_user` and `cmd_get_public_ip`
// (app/commands.cpp): each copies what it needs out of AppState, makes its requests with the
// state lock free, and stores what they change (the user and session, in AppState and the
// credential store, in the session turn: session turn → state lock). They run in the
// commands' one-shot tasks, never on the event-loop thread.
// Each returns a record, which the command writes as JSON, or the failure text the page's
// promise rejects with.

#include "api/service.hpp"
#include "build_settings.hpp"
#include "common/result.hpp"
#include "platform/credential_store.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace halvoro::api {

struct CallOptions {
    std::chrono::milliseconds api_timeout = API_REQUEST_TIMEOUT;
    std::chrono::milliseconds public_ip_timeout = PUBLIC_IP_TIMEOUT;
    std::string public_ip_url = std::string(build::PUBLIC_IP_SERVICE_URL);
};

// Signs in (`sign_in`) and keeps the session: in the credential store first, then in the
// state, both in the session turn (taken after the request). Replies the user.
Result<state::UserInfo> login(state::AppState& app, platform::CredentialStore& store,
                              const std::string& username, const std::string& password,
                              const CallOptions& options = {});

// Revalidates the held session at the service. Replies the user, or none when nobody is
// signed in; never fails. The service's verdict against the session (a refusal, or a 2xx
// body that is not a user) signs the user out in the session turn, state first, then the
// credential store; anything else (no reply, a time-out, a body cut short, a 5xx, 429 or a
// proxy's 407) keeps the cached user and the stored session. After a sign-in or sign-out
// during the request nothing changes.
Result<std::optional<state::UserInfo>> revalidate_user(state::AppState& app,
                                                       platform::CredentialStore& store,
                                                       const CallOptions& options = {});

// The public IP address text, as the echo service sent it (`fetch_public_ip` over the shared
// client).
Result<std::string> lookup_public_ip(state::AppState& app, const CallOptions& options = {});

} // namespace halvoro::api
