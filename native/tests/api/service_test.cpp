/*
 * Tests the service operations over real HTTP. Most tests start a LoopbackServer with a scripted
 * handler, point a ServiceApi built on the build's real client at it, and check both the result
 * and the requests the server recorded. Table-driven cases cover cookie extraction, refusal texts
 * and the login body without a server. RecordingClient stands in for the network to check the
 * timeouts and URLs the operations set.
 */
#include "api/loopback_server.hpp"
#include "api/printing.hpp"
#include "api/real_client.hpp"
#include "api/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace halvoro::api {
namespace {

using platform::HttpHeader;
using platform::HttpResponse;
using ::testing::ElementsAre;
using testing::LoopbackServer;
using testing::Received;
using testing::Reply;

using testing::real_client;

// Uses the shared real client and the standard request timeout.
ServiceApi api_at(const LoopbackServer& server) {
    return ServiceApi{real_client(), server.url(), API_REQUEST_TIMEOUT};
}

// Replies in the order given, one per request; requests beyond them are dropped.
LoopbackServer::Handler script(std::vector<Reply> replies) {
    // The counter is shared across copies of the std::function, and the server's handler lock
    // keeps increments serial. For example, script({a, b}) answers a, then b, then drop() for the
    // third and any later request.
    auto next = std::make_shared<std::size_t>(0);
    return [replies = std::move(replies), next](const Received&) {
        return *next < replies.size() ? replies[(*next)++] : testing::drop();
    };
}

// Each recorded request as "METHOD target", e.g. "GET /api/config/u1/download", in the order
// received.
std::vector<std::string> lines(const LoopbackServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
        out.push_back(r.method + " " + r.target);
    }
    return out;
}

// The server is destroyed on return, so the URL names a loopback port whose listener is closed and
// connecting fails.
std::string closed_port_url() {
    LoopbackServer gone([](const Received&) { return testing::reply(200); });
    return gone.url();
}

TEST(SessionCookie, TakesTheNameValuePieceOfEachUsableSetCookie) {
    struct Case {
        const char* name;
        std::vector<std::string> set_cookies;
        std::string cookie;
    };
    const Case cases[] = {
        {"attributes dropped, blanks trimmed, order kept",
         {"sid=abc; Path=/; HttpOnly", "  csrf=xyz  ; Secure"},
         "sid=abc; csrf=xyz"},
        {"a value starting with ';' contributes nothing", {";sid=abc", "b=2"}, "b=2"},
        {"a byte above 0x7E skips the value whole", {"a=caf\xC3\xA9", "b=2"}, "b=2"},
        {"a DEL byte skips the value whole", {"a=1\x7F", "b=2"}, "b=2"},
        {"a tab is allowed", {"a=1\t; x", "b=\t2"}, "a=1; b=\t2"},
        {"blank values skipped", {"   ", "", "c=3"}, "c=3"},
        {"same names all kept, deletions too", {"a=1", "a=; Max-Age=0"}, "a=1; a="},
        {"no Set-Cookie at all", {}, ""},
    };
    for (const auto& c : cases) {
        HttpResponse r;
        r.status = 200;
        // A non-cookie header is mixed in so only the Set-Cookie headers feed the result.
        r.headers.push_back({"Content-Type", "application/json"});
        for (const auto& v : c.set_cookies) {
            r.headers.push_back({"Set-Cookie", v});
        }
        EXPECT_EQ(extract_session_cookie(r), c.cookie) << c.name;
    }
}

TEST(SessionCookie, RawBytesSurviveTheClient) {
    // Header names differ in case and one value holds bytes above 0x7E. The test checks that the
    // real client passes raw values through and that extraction keeps the usable one.
    LoopbackServer server([](const Received&) {
        return testing::reply(200, "",
                              {{"Set-Cookie", "bad=caf\xC3\xA9; Path=/"},
                               {"set-cookie", "sid=abc; HttpOnly"},
                               {"Set-Cookie", ";orphan"}});
    });
    platform::HttpRequest request;
    request.method = "POST";
    request.url = server.url() + "/api/auth";
    request.body = "{}";
    auto r = real_client()->send(request);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(extract_session_cookie(*r), "sid=abc");
}

TEST(RefusalText, ErrorStringElseTheTwoFallbacks) {
    struct Case {
        const char* name;
        std::string body;
        bool complete;
        std::string text;
    };
    // A is expected when the body is not one complete JSON value (cut short, trailing text,
    // byte-order mark). B is expected when it parses but has no string error member.
    const Case cases[] = {
        {"error string taken exactly", R"({"error":"Usuario bloqueado"})", true,
         "Usuario bloqueado"},
        {"empty error string kept empty", R"({"error":""})", true, ""},
        {"blanks around the JSON", " \r\n{\"x\":1,\"error\":\"e\"}\t", true, "e"},
        {"not JSON", "<html>Bad gateway</html>", true, "A"},
        {"empty body", "", true, "A"},
        {"trailing text", R"({"error":"e"} x)", true, "A"},
        {"body cut short", R"({"error":"e"})", false, "A"},
        {"byte-order mark", "\xEF\xBB\xBF{\"error\":\"e\"}", true, "A"},
        {"an array", R"(["error"])", true, "B"},
        {"error as a number", R"({"error":401})", true, "B"},
        {"error as null", R"({"error":null})", true, "B"},
        {"no error member", "{}", true, "B"},
        {"a string", R"("error")", true, "B"},
    };
    for (const auto& c : cases) {
        HttpResponse r;
        r.status = 400;
        r.body = c.body;
        r.body_complete = c.complete;
        EXPECT_EQ(refusal_text(r, "A", "B"), c.text) << c.name;
    }
}

TEST(LoginRequest, PasswordThenUsernameEscapedCompact) {
    EXPECT_EQ(login_request_body(" ana ", "p\"w\\d\n\x01\xC3\xB1"),
              R"({"password":"p\"w\\d\n\u0001ñ","username":" ana "})");
}

TEST(FetchConfig, FirstDownloadAnswered) {
    // A 200 on the first download ends it, with no creation request.
    LoopbackServer server(script({testing::reply(200, "[Interface]\nPrivateKey = k\n")}));
    EXPECT_EQ(fetch_config(api_at(server), "u1", "sid=abc"), "[Interface]\nPrivateKey = k\n");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/config/u1/download");
    EXPECT_EQ(seen[0].header("cookie"), "sid=abc");
}

TEST(FetchConfig, NoneYetIsCreatedThenDownloadedInThreeRequests) {
    // Both 404 and 500 on the first download lead to a creation POST and a second download, with
    // the cookie on all three.
    for (const int missing : {404, 500}) {
        LoopbackServer server(script(
            {testing::reply(missing, "nope"), testing::reply(201), testing::reply(200, "conf")}));
        EXPECT_EQ(fetch_config(api_at(server), "u1", "sid=abc"), "conf") << missing;
        EXPECT_THAT(lines(server), ElementsAre("GET /api/config/u1/download", "POST /api/config/u1",
                                               "GET /api/config/u1/download"))
            << missing;
        for (const auto& r : server.requests()) {
            EXPECT_EQ(r.header("cookie"), "sid=abc");
        }
    }
}

TEST(FetchConfig, ExpiredSessionAfterExactlyOneRequest) {
    // A 401 on the first download gives the session-expired text at once, with no creation
    // attempt.
    LoopbackServer server(script({testing::reply(401, R"({"error":"x"})")}));
    EXPECT_EQ(fetch_config(api_at(server), "u1", ""),
              fail("Sesión expirada. Cierra sesión e inicia de nuevo."));
    EXPECT_EQ(server.requests().size(), 1u);
    // The size is counted in bytes: 49 characters, two of them two-byte UTF-8 letters, give 51.
    EXPECT_EQ(session_expired_error().size(), 51u);
}

TEST(FetchConfig, RefusedCreationGivesTheCreationTexts) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string text;
    };
    // Here 401 answers the creation step, so its error string is taken instead of the
    // session-expired text. The other rows expect the two creation fallbacks.
    const Case cases[] = {
        {"401 is no expired session here", 401, R"({"error":"Sin permiso"})", "Sin permiso"},
        {"not JSON", 409, "conflict", "No se pudo crear la configuración"},
        {"empty error string", 409, R"({"error":""})", ""},
        {"JSON without error", 500, "{}", "No se pudo crear la configuración en el router"},
        {"array", 500, "[]", "No se pudo crear la configuración en el router"},
        {"error as a number", 500, R"({"error":3})",
         "No se pudo crear la configuración en el router"},
    };
    for (const auto& c : cases) {
        LoopbackServer server(script({testing::reply(404), testing::reply(c.status, c.body)}));
        EXPECT_EQ(fetch_config(api_at(server), "u1", "s"), fail(c.text)) << c.name;
        EXPECT_EQ(server.requests().size(), 2u) << c.name;
    }
}

TEST(FetchConfig, SecondDownloadFailures) {
    {
        // Every later request is dropped, retries included.
        LoopbackServer server(script({testing::reply(404), testing::reply(200)}));
        EXPECT_EQ(
            fetch_config(api_at(server), "u1", "s"),
            fail("error sending request for url (" + server.url() + "/api/config/u1/download)"))
            << "lost connection: the client's text without \"Error de red: \"";
    }
    {
        LoopbackServer server(
            script({testing::reply(404), testing::reply(200), testing::reply(404)}));
        // A second 404 after creation gives the download fallback, after exactly three requests.
        EXPECT_EQ(fetch_config(api_at(server), "u1", "s"),
                  fail("No se pudo descargar la configuración"));
        EXPECT_EQ(server.requests().size(), 3u);
    }
}

TEST(FetchConfig, EmptyBodyIsAConfiguration) {
    LoopbackServer server(script({testing::reply(200, "")}));
    EXPECT_EQ(fetch_config(api_at(server), "u1", "s"), "");
}

TEST(FetchConfig, CutBodyFailsToDecode) {
    // Advertises 50 bytes, sends 6, then closes, so the client reports a decoding failure.
    LoopbackServer server(
        script({Reply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[Inter", Reply::Then::close}}));
    EXPECT_EQ(fetch_config(api_at(server), "u1", "s"), fail("error decoding response body"));
}

TEST(FetchConfig, NoReplyIsANetworkError) {
    const std::string base = closed_port_url();
    const ServiceApi api{real_client(), base, API_REQUEST_TIMEOUT};
    EXPECT_EQ(fetch_config(api, "u1", "s"), fail("Error de red: error sending request for url (" +
                                                 base + "/api/config/u1/download)"));
    // A base without a scheme cannot form a request, and the client reports it as a builder error.
    const ServiceApi bad{real_client(), "halvoro.invalid", API_REQUEST_TIMEOUT};
    EXPECT_EQ(fetch_config(bad, "u1", "s"), fail("Error de red: builder error"));
}

TEST(FetchConfig, RunningOutOfTimeIsANetworkErrorBeforeOrAfterTheHead) {
    // A missing head and a stalled body both run into the 300 ms timeout and are reported like a
    // lost connection.
    for (const Reply& late :
         {testing::hang(), testing::cut_body(200, "[Inter", 50, Reply::Then::hang)}) {
        // late is captured by reference; the server is destroyed at the end of each iteration,
        // while late still exists.
        LoopbackServer server([&](const Received&) { return late; });
        const ServiceApi api{real_client(), server.url(), std::chrono::milliseconds(300)};
        EXPECT_EQ(fetch_config(api, "u1", "s"),
                  fail("Error de red: error sending request for url (" + server.url() +
                       "/api/config/u1/download)"))
            << (late.bytes.empty() ? "no head" : "head, then a stalled body");
    }
}

TEST(SignOut, SendsTheCookieEvenWhenEmptyAndIgnoresTheOutcome) {
    LoopbackServer server(script({testing::reply(500, "x")}));
    // The second call targets a closed port and only has to return. Only the first reaches this
    // server, with the Cookie header present but empty.
    sign_out(api_at(server), "");
    sign_out(ServiceApi{real_client(), closed_port_url(), API_REQUEST_TIMEOUT}, "sid=1");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "DELETE /api/auth");
    EXPECT_EQ(seen[0].header("cookie"), "");
}

TEST(PublicIp, BodyOfA2xxReplyUnchanged) {
    struct Case {
        const char* name;
        Reply reply;
        std::string text;
    };
    const Case cases[] = {
        {"address without line end", testing::reply(200, "203.0.113.7"), "203.0.113.7"},
        {"line end kept", testing::reply(200, "203.0.113.7\n"), "203.0.113.7\n"},
        {"any 2xx status", testing::reply(203, "203.0.113.7"), "203.0.113.7"},
        {"empty body", testing::reply(200, ""), ""},
        {"charset honoured",
         testing::reply(200, "\xE9", {{"Content-Type", "text/plain; charset=latin1"}}), "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        LoopbackServer server(script({c.reply}));
        // A 2xx body is returned unchanged, line end included, except that a declared charset is
        // converted to UTF-8.
        EXPECT_EQ(fetch_public_ip(*real_client(), server.url()), c.text) << c.name;
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].target, "/") << c.name;
        // The lookup sends no Cookie header at all.
        EXPECT_EQ(seen[0].header("cookie"), std::nullopt) << c.name;
    }
}

TEST(PublicIp, ARefusalIsAFailureNotAnAddress) {
    struct Case {
        const char* name;
        Reply reply;
        int status;
    };
    const Case cases[] = {
        {"a server error's JSON", testing::reply(500, R"({"error":"Error interno del servidor"})"),
         500},
        {"a busy service's HTML", testing::reply(503, "<html>busy</html>"), 503},
        {"not found", testing::reply(404, "203.0.113.7"), 404},
    };
    for (const auto& c : cases) {
        LoopbackServer server(script({c.reply}));
        // A non-2xx status fails with the client's status text, even when the body looks like an
        // address.
        EXPECT_EQ(
            fetch_public_ip(*real_client(), server.url()),
            fail("HTTP status " + std::to_string(c.status) + " for url (" + server.url() + ")"))
            << c.name;
    }
}

TEST(PublicIp, FailuresAreTheClientsTextAlone) {
    const std::string base = closed_port_url();
    // Unlike fetch_config, these failures carry no "Error de red: " prefix.
    EXPECT_EQ(fetch_public_ip(*real_client(), base),
              fail("error sending request for url (" + base + "/)"));

    LoopbackServer cut(
        script({Reply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n203", Reply::Then::close}}));
    EXPECT_EQ(fetch_public_ip(*real_client(), cut.url()), fail("error decoding response body"));
}

TEST(PublicIp, ServiceThatNeverAnswersFailsAtTheTimeOut) {
    LoopbackServer server([](const Received&) { return testing::hang(); });
    const auto timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const auto result = fetch_public_ip(*real_client(), server.url(), timeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, fail("error sending request for url (" + server.url() + "/)"));
    // A bound of timeout plus three seconds leaves room for scheduling but still catches a lookup
    // that never gives up.
    EXPECT_LT(elapsed, timeout + std::chrono::seconds(3)) << "not later than the time-out";
}

// Records what the operations ask of the client.
class RecordingClient final : public platform::HttpClient {
public:
    platform::HttpResult send(const platform::HttpRequest& request) override {
        seen.push_back(request);
        // Every request gets a complete 200 with body "x", so each operation stops after one
        // request.
        return HttpResponse{200, {}, "x", true};
    }
    std::vector<platform::HttpRequest> seen;
};

TEST(Timeouts, ServiceRequestsAndThePublicIpLookupAreBounded) {
    auto client = std::make_shared<RecordingClient>();
    (void)fetch_config(ServiceApi{client, "https://vpn.example"}, "u1", "c");
    (void)fetch_public_ip(*client, "https://api.ipify.org");
    ASSERT_EQ(client->seen.size(), 2u);
    EXPECT_EQ(client->seen[0].timeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(client->seen[0].url, "https://vpn.example/api/config/u1/download");
    EXPECT_EQ(client->seen[1].timeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(client->seen[1].url, "https://api.ipify.org");
}

} // namespace
} // namespace halvoro::api
