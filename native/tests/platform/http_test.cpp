/*
 * Tests the platform HTTP client against a LoopbackServer that answers with scripted replies and
 * records each request it gets. The cases cover how headers and bodies are sent and received,
 * redirects and their ten-hop limit, and which requests a Cookie header follows. They also cover
 * how failures are worded, bodies that end early, time-outs, and streaming through the on_head and
 * on_chunk callbacks. URL parsing and normalization come last.
 */
#include "api/loopback_server.hpp"
#include "platform/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace halvoro::platform {
namespace {

using ::testing::ElementsAre;
using testing::LoopbackServer;
using testing::Received;
using testing::Reply;

// Made once, on the first call, and shared by every test, so requests from different tests go
// through one client. A failure to make it is recorded as a test failure, and from then on every
// call gets a null pointer.
std::shared_ptr<HttpClient> client() {
    static const std::shared_ptr<HttpClient> shared = [] {
        auto made = make_http_client();
        EXPECT_TRUE(made.has_value()) << made.error();
        return made.value_or(nullptr);
    }();
    return shared;
}

// Only the URL is set; the tests expect the default method to go out as GET.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

TEST(HttpClient, GetGivesStatusHeadersInOrderAndBody) {
    LoopbackServer server([](const Received&) {
        // The body holds a CRLF to show that body bytes are passed through as they are. Set-Cookie
        // appears twice, once with non-ASCII bytes, to check repeated headers and byte values.
        return testing::reply(418, "body\r\nbytes",
                              {{"X-One", "1"},
                               {"Set-Cookie", "a=1; Path=/"},
                               {"X-Two", "2"},
                               {"Set-Cookie", "b=\xC3\xA9"}});
    });
    auto r = client()->send(get(server.url() + "/path?q=1"));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, 418);
    EXPECT_EQ(r->body, "body\r\nbytes");
    EXPECT_TRUE(r->body_complete);
    // Lookups take the lower-case name, while the headers list keeps each name's case as it was
    // sent.
    EXPECT_THAT(r->header_values("set-cookie"), ElementsAre("a=1; Path=/", "b=\xC3\xA9"));
    EXPECT_EQ(r->header("x-two"), "2");
    std::vector<std::string> names;
    for (const auto& h : r->headers) {
        if (h.name.starts_with("X-") || h.name == "Set-Cookie") {
            names.push_back(h.name);
        }
    }
    // Order is kept across different names, not grouped by name.
    EXPECT_THAT(names, ElementsAre("X-One", "Set-Cookie", "X-Two", "Set-Cookie"));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/path?q=1");
}

// The first reply sets a cookie. If the second request carries no Cookie header, the client keeps
// no cookie store of its own.
TEST(HttpClient, SendsAcceptAnyAndNoUserAgentOrCookieOfItsOwn) {
    LoopbackServer server([](const Received& req) {
        return testing::reply(200, "",
                              req.target == "/first"
                                  ? std::vector<HttpHeader>{{"Set-Cookie", "sid=1"}}
                                  : std::vector<HttpHeader>{});
    });
    ASSERT_TRUE(client()->send(get(server.url() + "/first")).has_value());
    ASSERT_TRUE(client()->send(get(server.url() + "/second")).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("accept"), "*/*");
    EXPECT_EQ(seen[1].header("user-agent"), std::nullopt);
    EXPECT_EQ(seen[1].header("cookie"), std::nullopt) << "no cookie engine";
}

TEST(HttpClient, SendsGivenHeadersAnEmptyOneIncluded) {
    LoopbackServer server([](const Received&) { return testing::reply(204); });
    HttpRequest r = get(server.url() + "/");
    // An empty Cookie value must still be sent, not dropped.
    r.headers = {{"Cookie", ""}, {"X-Kept", "a b"}};
    ASSERT_TRUE(client()->send(r).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("cookie"), "");
    EXPECT_EQ(seen[0].header("x-kept"), "a b");
}

// Three requests go out: a POST with a UTF-8 JSON body, a POST with no body (sent with
// content-length 0 and no content type), and a DELETE.
TEST(HttpClient, PostCarriesBodyAndOnlyTheGivenContentType) {
    LoopbackServer server([](const Received&) { return testing::reply(200); });
    HttpRequest with_body = get(server.url() + "/json");
    with_body.method = "POST";
    with_body.headers = {{"Content-Type", "application/json"}};
    with_body.body = R"({"a":"é"})";
    ASSERT_TRUE(client()->send(with_body).has_value());
    HttpRequest empty = get(server.url() + "/empty");
    empty.method = "POST";
    ASSERT_TRUE(client()->send(empty).has_value());
    HttpRequest del = get(server.url() + "/gone");
    del.method = "DELETE";
    ASSERT_TRUE(client()->send(del).has_value());

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"a":"é"})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].header("content-length"), "0");
    EXPECT_EQ(seen[1].header("content-type"), std::nullopt);
    EXPECT_EQ(seen[2].method, "DELETE");
}

// /moved redirects once, to a path that answers. /loop redirects to itself for ever.
TEST(HttpClient, FollowsRedirectsUpToTenThenFails) {
    LoopbackServer server([](const Received& req) {
        if (req.target == "/moved") {
            return testing::reply(302, "", {{"Location", "/target"}});
        }
        if (req.target == "/loop") {
            return testing::reply(302, "", {{"Location", "/loop"}});
        }
        return testing::reply(200, "arrived");
    });
    auto moved = client()->send(get(server.url() + "/moved"));
    ASSERT_TRUE(moved.has_value()) << moved.error().text();
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(moved->body, "arrived");

    auto loop = client()->send(get(server.url() + "/loop"));
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error().text(), "error following redirect for url (" + server.url() + "/loop)");
    // 2 for /moved and its /target, plus 11 for /loop: the first request and ten followed
    // redirects. The next redirect is refused, and the failure names the starting URL.
    EXPECT_EQ(server.requests().size(), 2u + 11u) << "the first request and ten redirects";
}

// home_url is captured by reference and filled in after home starts, since other's redirect needs
// home's address and home's redirects need other's. It is read only when a request arrives, after
// the assignment.
TEST(HttpClient, CookieGoesOnlyToTheOriginOfTheRequest) {
    std::string home_url;
    LoopbackServer other([&](const Received& req) {
        if (req.target == "/back") {
            return testing::reply(302, "", {{"Location", home_url + "/landed"}});
        }
        return testing::reply(200, "other");
    });
    const std::string other_url = other.url();
    LoopbackServer home([&](const Received& req) {
        if (req.target == "/same") {
            return testing::reply(302, "", {{"Location", "/landed"}});
        }
        if (req.target == "/away") {
            return testing::reply(307, "", {{"Location", other_url + "/landed"}});
        }
        if (req.target == "/round") {
            return testing::reply(302, "", {{"Location", other_url + "/back"}});
        }
        return testing::reply(200, "home");
    });
    home_url = home.url();

    const auto cookies_seen = [](const LoopbackServer& server) {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            out.push_back(r.target + " " + r.header("cookie").value_or("<none>"));
        }
        return out;
    };
    // Each path is sent with Cookie sid=abc. /same stays on home, /away goes to other with 307,
    // and /round goes to other and is sent back to home.
    for (const char* path : {"/same", "/away", "/round"}) {
        HttpRequest r = get(home_url + path);
        r.headers = {{"Cookie", "sid=abc"}};
        auto result = client()->send(r);
        ASSERT_TRUE(result.has_value()) << path << ": " << result.error().text();
        EXPECT_EQ(result->status, 200) << path;
    }
    // The trace is /same and its /landed, /away before it leaves, and /round plus the /landed it
    // returns to. The cookie rides only on home's own port.
    EXPECT_THAT(cookies_seen(home), ElementsAre("/same sid=abc", "/landed sid=abc", "/away sid=abc",
                                                "/round sid=abc", "/landed sid=abc"))
        << "kept within the origin, and again once a redirect leads back to it";
    EXPECT_THAT(cookies_seen(other), ElementsAre("/landed <none>", "/back <none>"))
        << "another port is another origin";
}

TEST(HttpClient, FailuresWithoutAReplyNameTheUrl) {
    std::string refused_url;
    {
        // The server is destroyed at the end of the block, so nothing it started answers the URL
        // kept here.
        LoopbackServer gone([](const Received&) { return testing::reply(200); });
        refused_url = gone.url() + "/api/me";
    }
    LoopbackServer dropping([](const Received&) { return testing::drop(); });

    struct Case {
        const char* name;
        std::string url;
        std::string expected;
    };
    // Failures on the way to a server name the URL. A malformed URL, or one that is not http,
    // gives only "builder error".
    const Case cases[] = {
        {"connection refused", refused_url, "error sending request for url (" + refused_url + ")"},
        {"connection closed without a reply", dropping.url() + "/x",
         "error sending request for url (" + dropping.url() + "/x)"},
        {"not a URL", "not a url", "builder error"},
        {"not http", "ftp://127.0.0.1/", "builder error"},
    };
    for (const auto& c : cases) {
        auto r = client()->send(get(c.url));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.expected) << c.name;
    }
}

TEST(HttpClient, BodyEndedEarlyIsAReplyWithAnIncompleteBody) {
    struct Case {
        const char* name;
        Reply::Then then;
    };
    const Case cases[] = {
        {"shorter than its length", Reply::Then::close},
        {"connection reset", Reply::Then::reset},
    };
    for (const auto& c : cases) {
        LoopbackServer server(
            [&](const Received&) { return testing::cut_body(503, "only this", 100, c.then); });
        auto r = client()->send(get(server.url() + "/"));
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->status, 503) << c.name;
        EXPECT_FALSE(r->body_complete) << c.name;
    }
}

TEST(HttpClient, TimeOutCoversAServerThatNeverAnswers) {
    LoopbackServer server([](const Received&) { return testing::hang(); });
    HttpRequest r = get(server.url() + "/slow");
    // A 300 ms limit. The lower bound of 250 ms leaves room for timer slack, and the upper bound
    // of 3 s over the limit shows the wait did not run on.
    r.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto result = client()->send(r);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "error sending request for url (" + server.url() + "/slow)");
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::milliseconds(300) + std::chrono::seconds(3));
}

// Unlike the close and reset cases, a time-out during the body gives a send failure, even though
// on_head had already reported 200.
TEST(HttpClient, TimeOutWhileTheBodyArrivesIsNoReply) {
    LoopbackServer server(
        [](const Received&) { return testing::cut_body(200, "part", 100, Reply::Then::hang); });
    HttpRequest r = get(server.url() + "/late");
    r.timeout = std::chrono::milliseconds(300);
    std::vector<int> heads;
    r.on_head = [&](int status, const std::vector<HttpHeader>&) { heads.push_back(status); };
    auto result = client()->send(r);
    ASSERT_FALSE(result.has_value()) << "status " << result->status;
    EXPECT_EQ(result.error().kind, HttpFailureKind::send);
    EXPECT_EQ(result.error().text(), "error sending request for url (" + server.url() + "/late)");
    EXPECT_THAT(heads, ElementsAre(200)) << "the head had arrived";
}

// The 302 carries a body of its own, and only the final 200 with 1000 bytes may reach the
// callbacks. on_head must run once before any block, and the streamed body is not kept in the
// result.
TEST(HttpClient, StreamedBodyGoesToTheSinkAfterTheFinalHead) {
    const std::string file(1000, 'x');
    LoopbackServer server([&](const Received& req) {
        if (req.target == "/moved") {
            return testing::reply(302, "not this body", {{"Location", "/file"}});
        }
        return testing::reply(200, file, {{"X-Name", "setup"}});
    });
    HttpRequest r = get(server.url() + "/moved");
    std::vector<int> heads;
    std::optional<std::string> length;
    std::optional<std::string> location;
    std::string streamed;
    std::size_t empty_chunks = 0;
    r.on_head = [&](int status, const std::vector<HttpHeader>& headers) {
        heads.push_back(status);
        // An HttpResponse is made only to reuse its header lookup on the reported headers.
        HttpResponse seen;
        seen.headers = headers;
        length = seen.header("content-length");
        location = seen.header("location");
    };
    r.on_chunk = [&](std::string_view chunk) {
        EXPECT_EQ(heads.size(), 1u) << "a block before the head";
        empty_chunks += chunk.empty() ? 1 : 0;
        streamed += chunk;
        return true;
    };
    auto result = client()->send(r);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_THAT(heads, ElementsAre(200)) << "once, for the final reply only";
    EXPECT_EQ(length, "1000");
    EXPECT_EQ(location, std::nullopt) << "the redirect's headers were reported";
    EXPECT_EQ(streamed, file);
    EXPECT_EQ(empty_chunks, 0u);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "") << "a streamed body is not kept";
    EXPECT_TRUE(result->body_complete);
}

TEST(HttpClient, SinkRefusingABlockAbortsTheBody) {
    LoopbackServer server(
        [](const Received&) { return testing::reply(200, std::string(1 << 20, 'y')); });
    HttpRequest r = get(server.url() + "/");
    int blocks = 0;
    // Refusing the very first block must stop delivery, so exactly one block is counted. The reply
    // still comes back, marked incomplete.
    r.on_chunk = [&](std::string_view) {
        ++blocks;
        return false;
    };
    auto result = client()->send(r);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(blocks, 1);
    EXPECT_FALSE(result->body_complete);
}

// Accepted URLs come back normalized. The scheme and host are lower-cased, https's port 443 is
// dropped, and the path's case is kept. Spaces and non-ASCII bytes are percent-encoded, the
// fragment is dropped, and an empty path before a query becomes "/". Refused: an empty URL, no
// scheme, no host, port 99999 above 65535, a port that is not a number, and a scheme other than
// http or https.
TEST(HttpUrl, NormalizedTextNamesTheUrl) {
    struct Case {
        const char* given;
        const char* text; // empty: refused
    };
    const Case cases[] = {
        {"https://api.ipify.org", "https://api.ipify.org/"},
        {"HTTPS://Example.ORG:443/A", "https://example.org/A"},
        {"http://127.0.0.1:8080/api/config/a b/download",
         "http://127.0.0.1:8080/api/config/a%20b/download"},
        {"http://h/p?q=\xC3\xA9", "http://h/p?q=%C3%A9"},
        {"http://h/p#frag", "http://h/p"},
        {"http://[::1]:81/", "http://[::1]:81/"},
        {"http://h?q", "http://h/?q"},
        {"", ""},
        {"//h/p", ""},
        {"http:///p", ""},
        {"http://h:99999/", ""},
        {"http://h:x/", ""},
        {"file:///etc", ""},
    };
    for (const auto& c : cases) {
        const auto url = parse_http_url(c.given);
        // A refused URL gives no value, compared here as an empty string.
        EXPECT_EQ(url ? url->text : std::string(), c.text) << c.given;
    }
}

} // namespace
} // namespace halvoro::platform
