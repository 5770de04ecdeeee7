#include "api/loopback_server.hpp"
#include "api/printing.hpp"
#include "api/real_client.hpp"
#include "api/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvoro::api {
namespace {

using platform::HttpHeader;
using state::UserInfo;
using testing::LoopbackServer;
using testing::Received;
using testing::Reply;

using testing::real_client;

ServiceApi api_at(const std::string& base) {
    return ServiceApi{real_client(), base, API_REQUEST_TIMEOUT};
}

std::string closed_port_url() {
    LoopbackServer gone([](const Received&) { return testing::reply(200); });
    return gone.url();
}

constexpr const char* ANA = R"({"id":"u1","username":"ana","role":"USER"})";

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
    EXPECT_EQ(seen[0].body, R"({"password":"pw","username":" ana "})");
}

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
        LoopbackServer server([&](const Received&) { return testing::reply(c.status, c.body); });
        EXPECT_EQ(sign_in(api_at(server.url()), "ana", "pw"), fail(c.sign_in_text)) << c.name;
        EXPECT_EQ(create_guest_session(api_at(server.url())), fail(c.guest_text)) << c.name;
    }
}

TEST(OpenSession, NoNetworkIsANetworkError) {
    const std::string base = closed_port_url();
    EXPECT_EQ(sign_in(api_at(base), "ana", "pw"),
              fail("Error de red: error sending request for url (" + base + "/api/auth)"));
    EXPECT_EQ(create_guest_session(api_at(base)),
              fail("Error de red: error sending request for url (" + base + "/api/guest)"));
}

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

    const auto refused = fetch_current_user(api, "");
    ASSERT_TRUE(std::holds_alternative<Refused>(refused)) << "a 401 whatever its body";
    EXPECT_EQ(std::get<Refused>(refused).status, 401);
    EXPECT_EQ(server.requests().at(1).header("cookie"), "") << "an empty cookie is still sent";

    const auto odd = fetch_current_user(api, "odd");
    ASSERT_TRUE(std::holds_alternative<RequestFailed>(odd));
    EXPECT_EQ(std::get<RequestFailed>(odd).text, "error decoding response body");

    const std::string base = closed_port_url();
    const auto offline = fetch_current_user(api_at(base), "ok");
    ASSERT_TRUE(std::holds_alternative<RequestFailed>(offline));
    EXPECT_EQ(std::get<RequestFailed>(offline).text,
              "network:error sending request for url (" + base + "/api/me)");
}

} // namespace
} // namespace halvoro::api
