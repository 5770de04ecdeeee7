#include "shell/origin.hpp"

#include "common/text.hpp"

namespace halvoro::shell {
namespace {

std::uint16_t default_port(std::string_view scheme) {
    // Schemes other than http and https default to port 0, so an origin of such a scheme with no
    // written port has port 0.
    return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

} // namespace

std::string Origin::text() const {
    std::string out = scheme + "://" + host;
    if (port != default_port(scheme)) {
        out += ":" + std::to_string(port);
    }
    return out;
}

std::optional<Origin> parse_origin(std::string_view text) {
    const auto sep = text.find("://");
    // sep == 0 rejects an empty scheme, as in "://host".
    if (sep == std::string_view::npos || sep == 0) {
        return std::nullopt;
    }
    Origin origin;
    origin.scheme = lower_ascii(text.substr(0, sep));
    for (const char c : origin.scheme) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.')) {
            return std::nullopt;
        }
    }
    std::string_view rest = text.substr(sep + 3);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // The brackets stay in the host, and a colon inside them is not taken as a port separator.
        host = rest.substr(0, close + 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return std::nullopt;
            }
            port = after.substr(1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) {
            return std::nullopt;
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    for (const unsigned char c : host) {
        // An origin has no path, query, fragment or credentials.
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') {
            return std::nullopt;
        }
    }
    origin.host = lower_ascii(host);
    if (port.empty()) {
        origin.port = default_port(origin.scheme);
    } else {
        unsigned long value = 0;
        for (const char c : port) {
            // The bound is checked after each digit, so "65536" fails on its last digit and the
            // value never grows past 655359; leading zeros pass, so "0080" gives 80.
            if (c < '0' || c > '9' || (value = value * 10 + unsigned(c - '0')) > 65535) {
                return std::nullopt;
            }
        }
        origin.port = static_cast<std::uint16_t>(value);
    }
    return origin;
}

std::optional<Origin> origin_of_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // A user part never belongs to the origin.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    return parse_origin(std::string(url.substr(0, sep + 3)) + std::string(authority));
}

} // namespace halvoro::shell
