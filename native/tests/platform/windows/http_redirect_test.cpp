/*
 * Checks the rules for following an HTTP redirect: how a Location value is resolved against the
 * URL that answered, which targets are refused, and what counts as the same origin. Each case's
 * result is compared as text with the URL it expects.
 */
#include "platform/windows/http_redirect.hpp"

#include <gtest/gtest.h>

namespace halvoro::platform::win {
namespace {

// value() is taken without a check, so every literal passed here must parse.
HttpUrl url(const char* text) {
    return parse_http_url(text).value();
}

TEST(Redirect, TargetIsResolvedAndNeverLeavesHttpsForHttp) {
    struct Case {
        const char* name;
        const char* from;
        const wchar_t* location;
        // Refused cases include a downgrade from https to http, a scheme other than http(s), and
        // user credentials in the target.
        const char* target; // empty: not followed
    };
    const Case cases[] = {
        {"absolute path", "https://api.example/api/me", L"/login", "https://api.example/login"},
        {"relative path", "https://api.example/api/me", L"user?id=1",
         "https://api.example/api/user?id=1"},
        {"dot segments", "https://api.example/a/b/c", L"../d", "https://api.example/a/d"},
        {"another host over https", "https://api.example/", L"https://cdn.example:8443/x",
         "https://cdn.example:8443/x"},
        {"scheme-relative keeps https", "https://api.example/", L"//cdn.example/x",
         "https://cdn.example/x"},
        {"http to https", "http://api.example/", L"https://api.example/", "https://api.example/"},
        {"http to http", "http://api.example/", L"http://other.example/p",
         "http://other.example/p"},
        {"https to http refused", "https://api.example/api/auth", L"http://api.example/api/auth",
         ""},
        {"https to http on another host refused", "https://api.example/", L"http://evil.example/",
         ""},
        {"not http at all", "https://api.example/", L"file:///C:/Windows/win.ini", ""},
        {"credentials in the target", "https://api.example/", L"https://u:p@api.example/", ""},
    };
    for (const auto& c : cases) {
        const auto next = redirect_target(url(c.from), c.location);
        // A refused redirect returns nothing. Mapping that to the empty string makes it equal to
        // the cases whose target is "".
        EXPECT_EQ(next ? next->text : std::string(), c.target) << c.name;
    }
}

TEST(Redirect, OriginIsSchemeHostAndPort) {
    // Hosts compare without regard to case, an explicit 443 equals the https default, and paths
    // are ignored, so these two URLs share an origin.
    EXPECT_TRUE(same_origin(url("https://API.example/a"), url("https://api.example:443/b")));
    EXPECT_FALSE(same_origin(url("https://api.example/"), url("http://api.example/")));
    EXPECT_FALSE(same_origin(url("https://api.example/"), url("https://api.example:8443/")));
    EXPECT_FALSE(same_origin(url("https://api.example/"), url("https://cdn.example/")));
}

} // namespace
} // namespace halvoro::platform::win
