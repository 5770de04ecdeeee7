/*
 * Builds and sends the requests to the service's API and to the public-IP echo service, and turns
 * their replies into texts and results. send_to_service is where the base URL and path are joined
 * and the cookie and time-out are added. The helpers here read Set-Cookie headers, pick a
 * refusal's text from its JSON body and build the sign-in body. fetch_config drives the download,
 * create, download-again sequence.
 */
#include "api/service.hpp"

#include "api/text.hpp"
#include "common/text.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace halvoro::api {
namespace {

using platform::HttpFailure;
using platform::HttpRequest;
using platform::HttpResponse;
// Refusal texts for the creation request in fetch_config: the first is used when its body is
// unreadable or not JSON, the second when it is JSON without a string error.
constexpr std::string_view CONFIG_NOT_JSON = "No se pudo crear la configuración";
constexpr std::string_view CONFIG_NO_ERROR = "No se pudo crear la configuración en el router";
// The service has just accepted the creation, yet will not hand the configuration out.
constexpr std::string_view CONFIG_SECOND_DOWNLOAD_REFUSED = "No se pudo descargar la configuración";

} // namespace

platform::HttpResult send_to_service(const ServiceApi& api, std::string method, std::string path,
                                     std::optional<std::string_view> cookie) {
    // A missing client is reported as the builder failure, the same kind of result a failed
    // exchange gives.
    if (!api.client) {
        return std::unexpected(HttpFailure{platform::HttpFailureKind::builder, {}});
    }
    HttpRequest request;
    request.method = std::move(method);
    // The path is appended as given, so every path used here starts with a slash.
    request.url = api.base_url + path;
    if (cookie) {
        request.headers.push_back({"Cookie", std::string(*cookie)});
    }
    request.timeout = api.timeout;
    return api.client->send(request);
}

namespace {

using platform::HttpResult;

HttpResult send(const ServiceApi& api, std::string method, std::string path,
                std::optional<std::string_view> cookie) {
    return send_to_service(api, std::move(method), std::move(path), cookie);
}

std::string config_path(std::string_view user_id) {
    return "/api/config/" + std::string(user_id);
}

} // namespace

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

std::string extract_session_cookie(const HttpResponse& response) {
    std::string out;
    for (const auto& value : response.header_values("set-cookie")) {
        // A value holding any byte other than tab or printable ASCII is skipped whole.
        const bool visible = std::ranges::all_of(value, [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b == '\t' || (b >= 0x20 && b <= 0x7E);
        });
        if (!visible) {
            continue;
        }
        // Only the name=value part before the first ';' is kept. Values "sid=abc; Path=/;
        // HttpOnly" and "t=1" give "sid=abc; t=1"; a value such as "; Path=/" yields an empty
        // piece and is skipped.
        const std::string piece = std::string(
            trim_ascii(std::string_view(value).substr(0, value.find(';')), SPACE_AND_TAB));
        if (piece.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += "; ";
        }
        out += piece;
    }
    return out;
}

std::string refusal_text(const HttpResponse& response, std::string_view not_json,
                         std::string_view no_error) {
    // A byte-order mark is not JSON, though the reader would skip it.
    if (!response.body_complete || response.body.starts_with("\xEF\xBB\xBF")) {
        return std::string(not_json);
    }
    // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing.
    const auto value = nlohmann::json::parse(std::string_view(response.body), nullptr, false);
    if (value.is_discarded()) {
        return std::string(not_json);
    }
    if (value.is_object()) {
        const auto it = value.find("error");
        if (it != value.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    // Valid JSON without a string error, such as [] or {"error":5}, gets no_error.
    return std::string(no_error);
}

std::string login_request_body(std::string_view username, std::string_view password) {
    // ordered_json keeps insertion order, so password comes out before username. The replace
    // handler swaps invalid UTF-8 for replacement characters instead of throwing.
    nlohmann::ordered_json body;
    body["password"] = password;
    body["username"] = username;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void sign_out(const ServiceApi& api, std::string_view cookie) {
    (void)send(api, "DELETE", "/api/auth", cookie);
}

std::string session_expired_error() {
    return "Sesión expirada. Cierra sesión e inicia de nuevo.";
}

Result<std::string> fetch_config(const ServiceApi& api, std::string_view user_id,
                                 std::string_view cookie) {
    const std::string download = config_path(user_id) + "/download";

    // 1. Download.
    const auto first = send(api, "GET", download, cookie);
    if (!first) {
        return fail(std::string(NETWORK_ERROR_PREFIX) + first.error().text());
    }
    if (is_success(first->status)) {
        return read_body_text(*first);
    }
    // A 401 stops the sequence with the session-expired text; no creation is tried.
    if (first->status == 401) {
        return fail(session_expired_error());
    }

    // 2. Any other refusal: the service has none for this user yet; ask it to create one.
    const auto created = send(api, "POST", config_path(user_id), cookie);
    if (!created) {
        return fail(std::string(NETWORK_ERROR_PREFIX) + created.error().text());
    }
    // Example: GET 404, then POST 201, then GET 200 replies the second body; a POST 500 with
    // {"error":"x"} fails with x.
    if (!is_success(created->status)) {
        return fail(refusal_text(*created, CONFIG_NOT_JSON, CONFIG_NO_ERROR));
    }

    // 3. Download once more; here a lost connection is reported by the client's text alone.
    const auto second = send(api, "GET", download, cookie);
    if (!second) {
        return fail(second.error().text());
    }
    if (!is_success(second->status)) {
        return fail(std::string(CONFIG_SECOND_DOWNLOAD_REFUSED));
    }
    return read_body_text(*second);
}

Result<std::string> fetch_public_ip(platform::HttpClient& client, std::string_view service_url,
                                    std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = std::string(service_url);
    request.timeout = timeout;
    const auto result = client.send(request);
    if (!result) {
        return fail(result.error().text());
    }
    // A refusal's body is an error page, not an address; the page keeps its placeholder.
    if (!is_success(result->status)) {
        // For example, a 503 fails with a text naming 503 and the request's URL; the body is not
        // read.
        return fail("HTTP status " + std::to_string(result->status) + " for url (" + request.url +
                    ")");
    }
    return read_body_text(*result);
}

} // namespace halvoro::api
