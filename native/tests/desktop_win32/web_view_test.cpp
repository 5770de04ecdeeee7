/*
 * Tests cover the web view's URL policy: building the start URL, extracting an origin, mapping a
 * request URL to a local asset path, classifying navigations, and turning an asset lookup into a
 * response. The cases fix how user parts, lookalike hosts, other ports and other schemes are
 * treated relative to LOCAL.
 */
#include "app/desktop/win32/web_view.hpp"

#include <gtest/gtest.h>

namespace halvoro::desktop::win32 {
namespace {

// Scheme and host with no port, so an explicit port or https makes a different origin.
const std::string LOCAL = "http://halvoro.localhost";

// A page name is joined under the origin with exactly one slash, whether or not it starts with
// one. An absolute URL, such as the development server address, is returned unchanged.
TEST(StartUrl, PutsThePageUnderTheLocalOrigin) {
    EXPECT_EQ(start_url(LOCAL, "index.html"), "http://halvoro.localhost/index.html");
    EXPECT_EQ(start_url(LOCAL, "/index.html"), "http://halvoro.localhost/index.html");
    EXPECT_EQ(start_url(LOCAL, "http://localhost:5173"), "http://localhost:5173");
}

TEST(OriginOf, KeepsSchemeHostAndPortOnly) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"path_dropped", "http://halvoro.localhost/index.html", "http://halvoro.localhost"},
        {"port_kept", "http://localhost:5173/x?y#z", "http://localhost:5173"},
        {"case_folded", "HTTP://Halvoro.LocalHost/", "http://halvoro.localhost"},
        {"user_part_is_not_the_host", "http://halvoro.localhost@evil.example/",
         "http://evil.example"},
        {"query_right_after_host", "https://evil.example?http://halvoro.localhost",
         "https://evil.example"},
        {"no_scheme", "halvoro.localhost/index.html", std::nullopt},
        {"no_host", "about:blank", std::nullopt},
        {"empty_host", "http:///x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_of(c.url), c.expected) << c.name;
    }
}

// A path is returned only when the URL's origin equals the local one exactly; a host that merely
// begins with the local name is rejected. An empty path becomes "/", query and fragment are cut,
// and percent escapes are kept for the asset lookup to handle.
TEST(LocalRequestPath, ServesOnlyTheLocalOriginWithoutQuery) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"root", "http://halvoro.localhost/", "/"},
        {"no_path", "http://halvoro.localhost", "/"},
        {"query_only", "http://halvoro.localhost?x=1", "/"},
        {"script", "http://halvoro.localhost/assets/index.js?v=2#top", "/assets/index.js"},
        {"encoded_path_left_for_the_lookup", "http://halvoro.localhost/a%20b", "/a%20b"},
        {"other_host", "http://evil.example/index.html", std::nullopt},
        {"other_port", "http://halvoro.localhost:8080/", std::nullopt},
        {"https_is_another_origin", "https://halvoro.localhost/", std::nullopt},
        {"lookalike_host", "http://halvoro.localhost.evil.example/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_request_path(c.url, LOCAL), c.expected) << c.name;
    }
}

// stay is returned for the local origin in any letter case, with or without a fragment.
// open_outside is for mailto in any case and for http(s) addresses of another origin, including
// https or another port on the own host. Every other scheme, and a web address with no host, gives
// refuse.
TEST(NavigationFor, KeepsThePageInsideAndSendsMailAndOtherSitesOut) {
    struct Case {
        const char* name;
        const char* url;
        Navigation expected;
    };
    const Case cases[] = {
        {"own_page", "http://halvoro.localhost/index.html#token", Navigation::stay},
        {"own_page_any_case", "HTTP://Halvoro.Localhost/", Navigation::stay},
        {"mail_link", "mailto:soporte@halvoro.example?subject=Problema", Navigation::open_outside},
        {"mail_link_upper_case", "MAILTO:soporte@halvoro.example", Navigation::open_outside},
        {"other_site", "https://halvoro.example/descargas", Navigation::open_outside},
        {"https_of_the_own_host", "https://halvoro.localhost/", Navigation::open_outside},
        {"user_part_lookalike", "http://halvoro.localhost@evil.example/", Navigation::open_outside},
        {"other_port", "http://halvoro.localhost:8080/", Navigation::open_outside},
        {"script_address", "javascript:alert(1)", Navigation::refuse},
        {"local_file", "file:///C:/Windows/win.ini", Navigation::refuse},
        {"blank", "about:blank", Navigation::refuse},
        {"data", "data:text/html,<p>x</p>", Navigation::refuse},
        {"web_address_without_host", "http:///x", Navigation::refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_for(c.url, LOCAL), c.expected) << c.name;
    }
}

// A found asset yields status 200 with its MIME type and bytes; nullopt from the asset callback
// yields 404.
TEST(AnswerPageRequest, ServesTheAssetOrA404) {
    WebViewEvents events;
    events.asset = [](std::string_view path) -> std::optional<shell::Asset> {
        if (path == "/") {
            return shell::Asset{"<html></html>", "text/html"};
        }
        return std::nullopt;
    };
    const PageResponse found = answer_page_request(events, "/");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.mime_type, "text/html");
    EXPECT_EQ(found.bytes, "<html></html>");
    EXPECT_EQ(answer_page_request(events, "/missing").status, 404);
}

} // namespace
} // namespace halvoro::desktop::win32
