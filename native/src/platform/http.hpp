#pragma once

#include "common/result.hpp"
#include "common/text.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvoro::platform {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    // Covers the whole exchange, from connecting until the body has been read; none
    // means the request may wait for ever. Running out of it at any point, the body
    // included, fails the request with kind `send`: a reply that did not arrive in time
    // counts as no reply.
    std::optional<std::chrono::milliseconds> timeout;
    // Optional body sink, for bodies too large to hold (an installer). With `on_chunk` set,
    // the body goes to it block by block as it arrives and the response's `body` stays
    // empty; returning false aborts, and the response then has `body_complete` false.
    // `on_head` is called once, before the first block, with the final reply's status and
    // headers (after redirects). Both run on the thread that called send(), and may have
    // run when the request then fails.
    std::function<void(int status, const std::vector<HttpHeader>& headers)> on_head;
    std::function<bool(std::string_view chunk)> on_chunk;
};

enum class HttpFailureKind {
    send,     // no reply arrived, or not in time: resolution, connection, TLS, time-out
    redirect, // following redirects failed (more than 10 of them, a bad Location)
    builder,  // the request cannot be formed, e.g. an invalid URL
    decode,   // a reply arrived but its body could not be read
};

// A request that got no usable reply. Its text is the same in every build, whatever the
// library underneath says, because it reaches the user.
struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::send;
    std::string url;

    std::string text() const {
        switch (kind) {
        case HttpFailureKind::send:
            return "error sending request for url (" + url + ")";
        case HttpFailureKind::redirect:
            return "error following redirect for url (" + url + ")";
        case HttpFailureKind::builder:
            return "builder error";
        case HttpFailureKind::decode:
            break;
        }
        return "error decoding response body";
    }

    bool operator==(const HttpFailure&) const = default;
};

struct HttpResponse {
    int status = 0;
    // Every header in arrival order, values as the raw bytes received (each Set-Cookie
    // value on its own).
    std::vector<HttpHeader> headers;
    std::string body;
    // False when the status and headers arrived but the body could not be read whole (the
    // connection closed or reset early, fewer bytes than its declared length, the sink
    // refused a block); `body` then holds what came. Running out of time is a failure
    // instead.
    bool body_complete = true;

    // The first value of the header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& h : headers) {
            if (equals_ascii_ignoring_case(h.name, name)) {
                return h.value;
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> header_values(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& h : headers) {
            if (equals_ascii_ignoring_case(h.name, name)) {
                out.push_back(h.value);
            }
        }
        return out;
    }
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// One client per process, shared by every command; requests may run on several threads at
// once. Defaults only: no cookie engine, redirects followed up to 10, the header
// Accept "*/*" and no User-Agent, the system's TLS and certificate store, the system's and
// the environment's proxy settings, idle connections kept for reuse.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResult send(const HttpRequest& request) = 0;
};

Result<std::shared_ptr<HttpClient>> make_http_client();

// The parts of an absolute http or https URL, and its normalized text: scheme and host in
// lower case, "/" for an empty path, bytes that may not stand in a path or query
// percent-encoded. This text names the URL in failure texts in both builds.
struct HttpUrl {
    std::string scheme;
    std::string host; // without brackets for IPv6
    std::uint16_t port = 0;
    std::string path_and_query; // from the first "/", fragment removed
    std::string text;
};

inline std::optional<HttpUrl> parse_http_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) {
        return std::nullopt;
    }
    HttpUrl out;
    out.scheme = lower_ascii(url.substr(0, sep));
    if (out.scheme != "http" && out.scheme != "https") {
        return std::nullopt;
    }
    std::string_view rest = url.substr(sep + 3);
    const auto auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt; // credentials in the URL are never ours to send
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    for (const unsigned char c : host) {
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"<>\\^`{|}%/").find(char(c)) != std::string_view::npos) {
            return std::nullopt;
        }
    }
    out.host = lower_ascii(host);
    const std::uint16_t default_port = out.scheme == "https" ? 443 : 80;
    out.port = default_port;
    if (!port.empty()) {
        unsigned long value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9' || (value = value * 10 + unsigned(c - '0')) > 65535) {
                return std::nullopt;
            }
        }
        out.port = static_cast<std::uint16_t>(value);
    }
    rest = rest.substr(0, rest.find('#'));
    std::string path;
    if (!rest.starts_with('/')) {
        path = "/";
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const unsigned char c : rest) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
            c == '}') {
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 0xF];
        } else {
            path += char(c);
        }
    }
    out.path_and_query = path;
    const bool ipv6 = out.host.find(':') != std::string::npos;
    out.text = out.scheme + "://";
    if (ipv6) {
        out.text += '[';
        out.text += out.host;
        out.text += ']';
    } else {
        out.text += out.host;
    }
    if (out.port != default_port) {
        out.text += ':';
        out.text += std::to_string(out.port);
    }
    out.text += out.path_and_query;
    return out;
}

} // namespace halvoro::platform
