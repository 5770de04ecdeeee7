/*
 * Exercises the session calls of the service API against a loopback HTTP server that answers each
 * request with a scripted reply and records what it received. Each test builds a ServiceApi on a
 * real HTTP client pointed at the server's URL. It then calls sign_in, create_guest_session or
 * fetch_current_user and checks both the returned value or error text and the recorded request.
 * Cut or stalled bodies come from cut_body replies, and a server that has already gone out of
 * scope supplies an address the tests expect to be unreachable. refuses_session is checked on its
 * own against each kind of current-user reply.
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
using state::UserInfo;
using testing::LoopbackServer;
using testing::Received;
using testing::Reply;

using testing::real_client;

// Builds the API on a real HTTP client with the default request timeout; tests that expect a stall
// lower the timeout on the returned copy.
ServiceApi api_at(const std::string& base) {
    return ServiceApi{real_client(), base, API_REQUEST_TIMEOUT};
}

// Starts a loopback server only to take its URL, then lets it go out of scope at return, so the
// address names a port the tests expect to produce a network error.
std::string closed_port_url() {
    LoopbackServer gone([](const Received&) { return testing::reply(200); });
    return gone.url();
}

// A well-formed user body, reused where the user's content does not matter or where a refusal must
// ignore a body that would otherwise parse.
constexpr const char* ANA = R"({"id":"u1","username":"ana","role":"USER"})";

// The reply lists its fields in another order and adds an unknown one, and sends two Set-Cookie
// headers with attributes and stray spaces. The session keeps each cookie's name=value pair,
// trimmed and joined by "; ". The username goes out untrimmed, and no cookie header is sent on
// sign-in.
TEST(SignIn, TakesCookiesThenUserAndSendsTheLoginBody) {
    LoopbackServer server([](const Received&) {
        return testing::reply(
            200, R"({"role":"USER","extra":[1],"username":"ana","id":"u1"})",
            {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"}, {"Set-Cookie", " csrf=xyz ; Secure"}});
    });
    auto session = sign_in(api_at(server.url()), " ana ", "pw");
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(session->user, (UserInfo{"u1", "ana", "USER"}));
    EXPECT_EQ(session->cookie, "sid=abc; csrf=xyz");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /api/auth");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("cookie"), std::nullopt);
    // The body must match exactly, with password serialized before username.
    EXPECT_EQ(seen[0].body, R"({"password":"pw","username":" ana "})");
}

// A guest session is opened by a POST with an empty body, a 201 counts as success, and a single
// Set-Cookie becomes the whole cookie.
TEST(GuestSession, PostsNothingAndTakesTheSession) {
    LoopbackServer server([](const Received&) {
        return testing::reply(201, ANA, {{"Set-Cookie", "g=1"}});
    });
    auto session = create_guest_session(api_at(server.url()));
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(session->cookie, "g=1");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /api/guest");
    EXPECT_EQ(seen[0].body, "");
}

// For each failing reply both openers are checked. An object with a string error yields that
// string, even when empty. Any other refused body yields each call's own fallback text. A 2xx body
// that does not fit a user (numeric id, missing role) yields the decoding error.
TEST(OpenSession, RefusalsAndUnreadableRepliesOfBothRequests) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string sign_in_text;
        std::string guest_text;
    };
    const Case cases[] = {
        {"error string", 401, R"({"error":"Usuario bloqueado"})", "Usuario bloqueado",
         "Usuario bloqueado"},
        {"empty error string", 403, R"({"error":""})", "", ""},
        {"not JSON", 401, "Unauthorized", "Credenciales incorrectas",
         "No se pudo crear el acceso de invitado"},
        {"an array", 400, R"([{"error":"x"}])", "Credenciales incorrectas",
         "No se pudo crear el acceso de invitado"},
        {"error as a number", 500, R"({"error":7})", "Credenciales incorrectas",
         "No se pudo crear el acceso de invitado"},
        {"2xx with a numeric id", 200, R"({"id":1,"username":"ana","role":"USER"})",
         "error decoding response body", "error decoding response body"},
        {"2xx without role", 200, R"({"id":"u1","username":"ana"})", "error decoding response body",
         "error decoding response body"},
    };
    for (const auto& c : cases) {
        // The server lives only for this iteration, so each case starts with a fresh request log;
        // c is captured by reference and outlives it.
        LoopbackServer server([&](const Received&) { return testing::reply(c.status, c.body); });
        EXPECT_EQ(sign_in(api_at(server.url()), "ana", "pw"), fail(c.sign_in_text)) << c.name;
        EXPECT_EQ(create_guest_session(api_at(server.url())), fail(c.guest_text)) << c.name;
    }
}

// The network error text embeds the full request URL, base plus path, so the expectation is built
// from the same base.
TEST(OpenSession, NoNetworkIsANetworkError) {
    const std::string base = closed_port_url();
    EXPECT_EQ(sign_in(api_at(base), "ana", "pw"),
              fail("Error de red: error sending request for url (" + base + "/api/auth)"));
    EXPECT_EQ(create_guest_session(api_at(base)),
              fail("Error de red: error sending request for url (" + base + "/api/guest)"));
}

// Replies whose bodies start but do not finish. A stall past the timeout reports the network
// error. A reset or an early close after the head is treated like an unreadable body: the decoding
// error on a 2xx, and each call's fallback text on a refusal.
TEST(OpenSession, BodiesNotReadToTheirEnd) {
    struct Case {
        const char* name;
        Reply reply;
        bool network; // the network text, else the one given
        std::string sign_in_text;
        std::string guest_text;
    };
    const Case cases[] = {
        {"2xx, time-out while the body arrives", testing::cut_body(200, "{", 40, Reply::Then::hang),
         true, "", ""},
        {"2xx, reset after the head", testing::cut_body(200, "{", 40, Reply::Then::reset), false,
         "error decoding response body", "error decoding response body"},
        {"2xx, shorter than its length", testing::cut_body(200, "{", 40, Reply::Then::close), false,
         "error decoding response body", "error decoding response body"},
        {"refused, time-out while the body arrives",
         testing::cut_body(401, "{", 40, Reply::Then::hang), true, "", ""},
        {"refused, shorter than its length", testing::cut_body(401, "{", 40, Reply::Then::close),
         false, "Credenciales incorrectas", "No se pudo crear el acceso de invitado"},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const Received&) { return c.reply; });
        ServiceApi api = api_at(server.url());
        // A stalling reply ends only when the client gives up, so with the default timeout these
        // cases would wait for all of it.
        if (c.reply.then == Reply::Then::hang) {
            api.timeout = std::chrono::milliseconds(300); // elsewhere, a slow machine's margin
        }
        // Builds the expected network error for a path from this iteration's server URL.
        const auto network = [&](const char* path) {
            return "Error de red: error sending request for url (" + server.url() + path + ")";
        };
        EXPECT_EQ(sign_in(api, "ana", "pw"),
                  fail(c.network ? network("/api/auth") : c.sign_in_text))
            << c.name;
        EXPECT_EQ(create_guest_session(api), fail(c.network ? network("/api/guest") : c.guest_text))
            << c.name;
    }
}

// The handler picks its reply by the request's cookie header, and a missing header maps to a 401
// like any unknown value. A 2xx array of id, username and role is read as a user here. A 2xx
// object without role gives NotAUser.
TEST(CurrentUser, AcceptedRefusedUnreadableOrNoReply) {
    LoopbackServer server([](const Received& req) {
        const auto cookie = req.header("cookie").value_or("<none>");
        if (cookie == "ok") {
            return testing::reply(200, R"(["u1","ana2","ADMIN"])");
        }
        if (cookie == "odd") {
            return testing::reply(200, R"({"id":"u1","username":"ana"})");
        }
        return testing::reply(401, ANA);
    });
    const auto api = api_at(server.url());

    const auto accepted = fetch_current_user(api, "ok");
    ASSERT_TRUE(std::holds_alternative<UserInfo>(accepted));
    EXPECT_EQ(std::get<UserInfo>(accepted), (UserInfo{"u1", "ana2", "ADMIN"}));

    // A 401 counts as Refused even though its body is a valid user.
    const auto refused = fetch_current_user(api, "");
    ASSERT_TRUE(std::holds_alternative<Refused>(refused)) << "a 401 whatever its body";
    EXPECT_EQ(std::get<Refused>(refused).status, 401);
    // requests() logs every request in arrival order, so index 1 is this second call's.
    EXPECT_EQ(server.requests().at(1).header("cookie"), "") << "an empty cookie is still sent";

    EXPECT_TRUE(std::holds_alternative<NotAUser>(fetch_current_user(api, "odd")));
    // A closed port gives Unanswered, not Refused.
    EXPECT_TRUE(
        std::holds_alternative<Unanswered>(fetch_current_user(api_at(closed_port_url()), "ok")));
}

// Unlike the openers, fetch_current_user reports each incomplete 2xx body, whether stalled, reset
// or short, as Unanswered rather than as an unreadable user.
TEST(CurrentUser, BodiesNotReadToTheirEndAreNoAnswer) {
    struct Case {
        const char* name;
        Reply reply;
    };
    const Case cases[] = {
        {"time-out while the body arrives",
         testing::cut_body(200, "[\"u1\"", 40, Reply::Then::hang)},
        {"reset after the head", testing::cut_body(200, "[\"u1\"", 40, Reply::Then::reset)},
        {"shorter than its length", testing::cut_body(200, "[\"u1\"", 40, Reply::Then::close)},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const Received&) { return c.reply; });
        ServiceApi api = api_at(server.url());
        api.timeout = std::chrono::milliseconds(300);
        EXPECT_TRUE(std::holds_alternative<Unanswered>(fetch_current_user(api, "sid=1"))) << c.name;
    }
}

// Only 401, 403, 404 and a 2xx non-user body count as the service refusing the session; 5xx, 429,
// no answer and a valid user all keep it.
TEST(CurrentUser, OnlyTheServicesVerdictRefusesTheSession) {
    struct Case {
        const char* name;
        CurrentUserReply reply;
        bool refuses;
    };
    const Case cases[] = {
        {"401", Refused{401}, true},
        {"403", Refused{403}, true},
        {"404", Refused{404}, true},
        {"a 2xx body that is not a user", NotAUser{}, true},
        {"500", Refused{500}, false},
        {"502", Refused{502}, false},
        {"503", Refused{503}, false},
        {"599", Refused{599}, false},
        {"429 too many requests", Refused{429}, false},
        {"no answer", Unanswered{}, false},
        {"the user", UserInfo{"u1", "ana", "USER"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refuses_session(c.reply), c.refuses) << c.name;
    }
}

} // namespace
} // namespace halvoro::api
