/*
 * Case tables for three functions. origin_of_url reduces a URL to scheme, host and port, with the
 * scheme and host in lower case, or to nothing when there is no usable host. parse_origin reads an
 * origin text, and its results compare equal when they differ only by a default port.
 * navigation_for sorts a URL, given the window's local origin, into stay, open_outside or refuse.
 * Each case streams its name into the failure message.
 */
#include "shell/navigation.hpp"
#include "shell/origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvoro::shell {
namespace {

// Turns a found origin into its text for comparison and leaves a missing one as nullopt.
std::optional<std::string> origin_text(std::string_view url) {
    const auto origin = origin_of_url(url);
    return origin ? std::optional(origin->text()) : std::nullopt;
}

TEST(OriginOfUrl, KeepsSchemeHostAndPortOnly) {
    const struct {
        const char* name;
        const char* url;
        std::optional<std::string> expected;
    } cases[] = {
        {"path_dropped", "http://halvoro.localhost/index.html", "http://halvoro.localhost"},
        {"own_scheme", "halvoro://localhost/index.html", "halvoro://localhost"},
        {"query_and_fragment_dropped", "halvoro://localhost/a?b=c#d", "halvoro://localhost"},
        {"port_kept", "http://localhost:5173/x?y#z", "http://localhost:5173"},
        {"case_folded", "HTTP://Halvoro.LocalHost/", "http://halvoro.localhost"},
        {"user_part_is_not_the_host", "http://halvoro.localhost@evil.example/",
         "http://evil.example"},
        {"credentials_dropped", "http://user:pw@evil.test/", "http://evil.test"},
        {"lookalike_host_stays_itself", "halvoro://localhost.evil.test/",
         "halvoro://localhost.evil.test"},
        {"origin_in_the_path_is_not_it", "https://example.com/halvoro://localhost",
         "https://example.com"},
        {"query_right_after_host", "https://evil.example?http://halvoro.localhost",
         "https://evil.example"},
        {"ipv6_keeps_its_brackets", "http://[::1]:8080/", "http://[::1]:8080"},
        {"no_scheme", "halvoro.localhost/index.html", std::nullopt},
        {"no_host", "about:blank", std::nullopt},
        {"empty_host", "http:///x", std::nullopt},
        {"local_file", "file:///tmp/index.html", std::nullopt},
        {"scheme_that_is_no_scheme", "javascript:alert('http://halvoro.localhost')", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_text(c.url), c.expected) << c.name;
    }
}

// An explicit port of 80 for http or 443 for https equals no port at all. A different scheme or
// port makes the origins unequal.
TEST(ParseOrigin, ComparesSchemeHostAndPortWithDefaultPorts) {
    EXPECT_EQ(parse_origin("http://halvoro.localhost"),
              parse_origin("HTTP://Halvoro.Localhost:80"));
    EXPECT_EQ(parse_origin("https://a.example"), parse_origin("https://a.example:443"));
    EXPECT_NE(parse_origin("http://a.example"), parse_origin("https://a.example"));
    EXPECT_NE(parse_origin("http://a.example"), parse_origin("http://a.example:8080"));
    // A path, user info, an empty port, a port above 65535, an unclosed IPv6 bracket and an empty
    // scheme all make the text no origin.
    for (const char* bad : {"http://a.example/", "http://u@a.example", "http://a.example:",
                            "http://a.example:65536", "http://[::1", "://a.example"}) {
        EXPECT_EQ(parse_origin(bad), std::nullopt) << bad;
    }
}

// The rule every desktop applies, with the local origins they have: the WebView2 window's
// page is served under http, the GTK window's under a scheme of its own.
TEST(NavigationFor, KeepsThePageInsideAndSendsMailAndOtherSitesOut) {
    // Only the exact local origin stays, with case folded. mailto links and http or https
    // addresses elsewhere, including another scheme or port of the local host, open outside. The
    // local scheme on another host is refused, and so are script, file, about and data addresses,
    // hostless addresses and bare text. A user part before '@' moves the host, so the lookalikes
    // fall under the other rules.
    const struct {
        const char* name;
        const char* url;
        const char* local;
        Navigation expected;
    } cases[] = {
        {"own_page", "http://halvoro.localhost/index.html#token", "http://halvoro.localhost",
         Navigation::stay},
        {"own_page_any_case", "HTTP://Halvoro.Localhost/", "http://halvoro.localhost",
         Navigation::stay},
        {"own_scheme_page", "halvoro://localhost/index.html", "halvoro://localhost",
         Navigation::stay},
        {"own_scheme_page_in_capitals", "HALVORO://LocalHost/", "halvoro://localhost",
         Navigation::stay},
        {"mail_link", "mailto:soporte@halvoro.example?subject=Problema", "http://halvoro.localhost",
         Navigation::open_outside},
        {"mail_link_upper_case", "MAILTO:soporte@halvoro.example", "halvoro://localhost",
         Navigation::open_outside},
        {"other_site", "https://halvoro.example/descargas", "http://halvoro.localhost",
         Navigation::open_outside},
        {"plain_web_address", "http://evil.example/", "halvoro://localhost",
         Navigation::open_outside},
        {"https_of_the_own_host", "https://halvoro.localhost/", "http://halvoro.localhost",
         Navigation::open_outside},
        {"user_part_lookalike", "http://halvoro.localhost@evil.example/",
         "http://halvoro.localhost", Navigation::open_outside},
        {"user_part_lookalike_of_own_scheme", "halvoro://localhost@evil.example/",
         "halvoro://localhost", Navigation::refuse},
        {"other_port", "http://halvoro.localhost:8080/", "http://halvoro.localhost",
         Navigation::open_outside},
        {"own_scheme_on_another_host", "halvoro://evil.example/", "halvoro://localhost",
         Navigation::refuse},
        {"script_address", "javascript:alert(1)", "http://halvoro.localhost", Navigation::refuse},
        {"local_file", "file:///C:/Windows/win.ini", "http://halvoro.localhost",
         Navigation::refuse},
        {"local_file_posix", "file:///etc/passwd", "halvoro://localhost", Navigation::refuse},
        {"blank", "about:blank", "http://halvoro.localhost", Navigation::refuse},
        {"data", "data:text/html,<p>x</p>", "http://halvoro.localhost", Navigation::refuse},
        {"web_address_without_host", "http:///x", "http://halvoro.localhost", Navigation::refuse},
        {"not_an_address", "evil.example", "halvoro://localhost", Navigation::refuse},
    };
    for (const auto& c : cases) {
        // The name identifies the failing row.
        EXPECT_EQ(navigation_for(c.url, c.local), c.expected) << c.name;
    }
}

} // namespace
} // namespace halvoro::shell
