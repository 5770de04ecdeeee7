/*
 * Opens sessions (sign-in and guest access) and checks the current one against the service's
 * /api/me. open_session turns either reply into a Session or a failure text. fetch_current_user
 * sorts the /api/me reply into the CurrentUserReply cases, which refuses_session then judges.
 */
#include "api/service.hpp"

#include "state/user.hpp"

namespace halvoro::api {

using platform::HttpRequest;
using platform::HttpResult;

// Kept apart from the other requests: this is where the API layer needs the strict
// UserInfo reader.

Result<state::UserInfo> parse_user_info_response(const platform::HttpResponse& response) {
    // An unfinished body and an unreadable one fail with the same decode failure text.
    const std::string failure = platform::HttpFailure{platform::HttpFailureKind::decode, {}}.text();
    if (!response.body_complete) {
        return fail(failure);
    }
    auto user = state::parse_user_info(response.body);
    if (!user) {
        return fail(failure);
    }
    return std::move(*user);
}

namespace {

// Sign-in and guest access share their handling; only the refusal texts differ.
Result<Session> open_session(const HttpResult& result, std::string_view refused_text) {
    if (!result) {
        return fail(std::string(NETWORK_ERROR_PREFIX) + result.error().text());
    }
    if (!is_success(result->status)) {
        // The same text is passed for both fallbacks, so only a JSON string error changes it.
        return fail(refusal_text(*result, refused_text, refused_text));
    }
    // The cookie first, then the body.
    std::string cookie = extract_session_cookie(*result);
    auto user = parse_user_info_response(*result);
    if (!user) {
        return fail(user.error());
    }
    return Session{std::move(*user), std::move(cookie)};
}

} // namespace

Result<Session> sign_in(const ServiceApi& api, std::string_view username,
                        std::string_view password) {
    if (!api.client) {
        // sign_in builds its request itself, for the Content-Type and body, so it checks the
        // client here. create_guest_session gets the same case from send_to_service, and
        // open_session adds the prefix.
        return fail(std::string(NETWORK_ERROR_PREFIX) + "builder error");
    }
    HttpRequest request;
    request.method = "POST";
    request.url = api.base_url + "/api/auth";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = login_request_body(username, password);
    request.timeout = api.timeout;
    return open_session(api.client->send(request), "Credenciales incorrectas");
}

Result<Session> create_guest_session(const ServiceApi& api) {
    return open_session(send_to_service(api, "POST", "/api/guest", std::nullopt),
                        "No se pudo crear el acceso de invitado");
}

CurrentUserReply fetch_current_user(const ServiceApi& api, std::string_view cookie) {
    const auto result = send_to_service(api, "GET", "/api/me", cookie);
    if (!result) {
        return Unanswered{};
    }
    // Any non-2xx reply is Refused, whether or not its body arrived whole.
    if (!is_success(result->status)) {
        return Refused{result->status};
    }
    // Checked before parsing, so a cut-short 2xx counts as no answer rather than as NotAUser.
    if (!result->body_complete) {
        return Unanswered{};
    }
    auto user = parse_user_info_response(*result);
    if (!user) {
        return NotAUser{};
    }
    return std::move(*user);
}

bool refuses_session(const CurrentUserReply& reply) {
    if (const auto* refused = std::get_if<Refused>(&reply)) {
        const int s = refused->status;
        // Examples: 401 or 403 give true; 503, 429 and 407 give false; Unanswered and a UserInfo
        // fall through to false.
        return !((s >= 500 && s <= 599) || s == 429 || s == 407);
    }
    return std::holds_alternative<NotAUser>(reply);
}

} // namespace halvoro::api
