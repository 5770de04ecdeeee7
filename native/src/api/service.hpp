#pragma once

// Requests to the service's API and to the public-IP echo service. Every operation runs
// on a task thread with the state lock free: the caller copies the client and the base
// URL out of AppState first.

#include "common/result.hpp"
#include "platform/http.hpp"
#include "state/user.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace halvoro::api {

// Bounds every service API request, so that a service that never answers cannot keep a
// command (and the hidden window waiting on the first current-user check) waiting for ever.
// Running out of time, the body's reading included, counts as getting no reply.
inline constexpr std::chrono::milliseconds API_REQUEST_TIMEOUT = std::chrono::seconds(30);
// The public-IP lookup's own limit, for the whole exchange.
inline constexpr std::chrono::milliseconds PUBLIC_IP_TIMEOUT = std::chrono::seconds(5);

inline constexpr std::string_view NETWORK_ERROR_PREFIX = "Error de red: ";

// What a command copies out of AppState to make its requests.
struct ServiceApi {
    std::shared_ptr<platform::HttpClient> client;
    std::string base_url;
    std::chrono::milliseconds timeout = API_REQUEST_TIMEOUT;
};

// A signed-in or guest session as the service handed it out.
struct Session {
    state::UserInfo user;
    std::string cookie;
};

// 200 to 299.
bool is_success(int status);

// The session cookie text of a sign-in or guest reply: the name=value piece of every usable
// Set-Cookie value, in order, joined with "; "; empty when none is usable.
std::string extract_session_cookie(const platform::HttpResponse& response);

// The text of a refused sign-in, guest access or creation: the body's `error` string;
// `not_json` when the body is unreadable or not JSON; `no_error` when it is JSON without a
// string `error`.
std::string refusal_text(const platform::HttpResponse& response, std::string_view not_json,
                         std::string_view no_error);

// The sign-in body: {"password":"…","username":"…"}, compact.
std::string login_request_body(std::string_view username, std::string_view password);

// A 2xx body as a UserInfo; fails with "error decoding response body".
Result<state::UserInfo> parse_user_info_response(const platform::HttpResponse& response);

Result<Session> sign_in(const ServiceApi& api, std::string_view username,
                        std::string_view password);

Result<Session> create_guest_session(const ServiceApi& api);

// The service answered with a status outside 2xx.
struct Refused {
    int status = 0;
};
// Nothing the service said about the session: no reply at any point of the exchange (a
// time-out included), or a 2xx reply whose body could not be read to its end.
struct Unanswered {};
// A whole 2xx body that is not a UserInfo.
struct NotAUser {};
using CurrentUserReply = std::variant<state::UserInfo, Refused, Unanswered, NotAUser>;

// `cookie` may be empty; it is sent as it is.
CurrentUserReply fetch_current_user(const ServiceApi& api, std::string_view cookie);

// The reply is the service's verdict against the session: a refusal, but for a 5xx or 429
// (the service failing or busy, not refusing the session) and a 407 (a proxy on the way
// asking for its own credentials, before the service saw the request), or a 2xx body that is
// not a user.
bool refuses_session(const CurrentUserReply& reply);

// Every outcome is ignored.
void sign_out(const ServiceApi& api, std::string_view cookie);

// "Sesión expirada. Cierra sesión e inicia de nuevo."
std::string session_expired_error();

// The user's WireGuard configuration text: downloaded, or created and downloaded once more
// when the service has none (any refusal but 401).
Result<std::string> fetch_config(const ServiceApi& api, std::string_view user_id,
                                 std::string_view cookie);

// The echo service's 2xx body as text, unchanged; a reply outside 2xx fails with
// "HTTP status N for url (URL)", other failures are the client's text.
Result<std::string> fetch_public_ip(platform::HttpClient& client, std::string_view service_url,
                                    std::chrono::milliseconds timeout = PUBLIC_IP_TIMEOUT);

// One request to the service: base URL + path, the Cookie header when given, the API's
// time-out.
platform::HttpResult send_to_service(const ServiceApi& api, std::string method, std::string path,
                                     std::optional<std::string_view> cookie);

} // namespace halvoro::api
