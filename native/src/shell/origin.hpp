#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::shell {

// An origin as "scheme://host[:port]", compared whole: scheme, host and port (the scheme's
// default port when none is written). Scheme and host compare without regard to case.
struct Origin {
    std::string scheme; // lower case
    std::string host;   // lower case; an IPv6 literal keeps its brackets
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;

    // "scheme://host", with ":port" unless it is the scheme's default.
    std::string text() const;
};

// An origin text, nothing after the host and port.
std::optional<Origin> parse_origin(std::string_view text);

// The origin of an address: its scheme and authority, a user part dropped; none for an
// address without "//" and a host (about:blank, file:///…, mailto:…).
std::optional<Origin> origin_of_url(std::string_view url);

} // namespace halvoro::shell
