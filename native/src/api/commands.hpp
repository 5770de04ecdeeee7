#pragma once

// The bodies of the sign-in, current-user and public-IP commands, for the dispatcher to run
// as one-shot tasks (never on the event-loop thread: they make requests). Each returns the
// reply's record, which the dispatcher writes as JSON, or the failure text the page's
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

struct CommandOptions {
    std::chrono::milliseconds api_timeout = API_REQUEST_TIMEOUT;
    std::chrono::milliseconds public_ip_timeout = PUBLIC_IP_TIMEOUT;
    std::string public_ip_url = std::string(build::PUBLIC_IP_SERVICE_URL);
};

// Signs in; stores the session in the credential store, then in the state. Replies the
// user.
Result<state::UserInfo> cmd_login(state::AppState& app, platform::CredentialStore& store,
                                  const std::string& username, const std::string& password,
                                  const CommandOptions& options = {});

// Revalidates the held session at the service. Replies the user, or none when nobody is
// signed in; never fails. The service's verdict against the session (a refusal, or a 2xx
// body that is not a user) signs the user out, state first, then the credential store;
// anything else (no reply, a time-out, a body cut short, a 5xx or 429) keeps the cached user
// and the stored session. After a sign-in or sign-out during the request nothing changes.
Result<std::optional<state::UserInfo>> cmd_get_user(state::AppState& app,
                                                    platform::CredentialStore& store,
                                                    const CommandOptions& options = {});

// The public IP address text, as the echo service sent it.
Result<std::string> cmd_get_public_ip(state::AppState& app, const CommandOptions& options = {});

} // namespace halvoro::api
