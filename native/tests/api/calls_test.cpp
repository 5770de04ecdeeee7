/*
 * Tests of login, revalidate_user, lookup_public_ip and CallOptions. Each call runs against either
 * a loopback HTTP server or a scripted client, with a fake credential store. The tests check what
 * each call replies and what it leaves in the app state and the store. They also check the order
 * of store writes and deletes against state changes, using hooks on the fake store. Two tests run
 * a revalidation and a sign-in on separate threads, paced by gates, to show the newer sign-in
 * always survives.
 */
#include "api/calls.hpp"
#include "api/fake_store.hpp"
#include "api/loopback_server.hpp"
#include "api/printing.hpp"
#include "api/real_client.hpp"
#include "api/scripted_client.hpp"
#include "helpers/gate.hpp"
#include "state/printers.hpp"
#include "state/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace halvoro::api {
namespace {

using state::StoredSession;
using state::UserInfo;
using testing::FakeCredentialStore;
using testing::Gate;
using testing::LoopbackServer;
using testing::Received;
using testing::Reply;
using testing::ScriptedClient;

using testing::real_client;

// Builds state fields on the real HTTP client; user and cookie default to none, which is the
// signed-out state.
state::AppStateFields fields(std::string base, std::optional<UserInfo> user = std::nullopt,
                             std::optional<std::string> cookie = std::nullopt) {
    state::AppStateFields f;
    f.client = real_client();
    f.base_url = std::move(base);
    f.user = std::move(user);
    f.cookie = std::move(cookie);
    return f;
}

// The server is destroyed when this returns, so requests to the returned URL get no reply; tests
// use it as the no-network case.
std::string closed_port_url() {
    LoopbackServer gone([](const Received&) { return testing::reply(200); });
    return gone.url();
}

// ANA is the user most replies decode to; BEA is the user already signed in before a call, so any
// unwanted change away from BEA shows.
const UserInfo ANA{"u1", "ana", "USER"};
// What revalidate_user replies.
using UserReply = Result<std::optional<UserInfo>>;
const UserInfo BEA{"u2", "bea", "ADMIN"};

// The store hook records the state's user at the moment of the write, proving the session is
// stored before the state switches to the new user.
TEST(Login, StoresTheSessionBeforeTheStateAndRepliesTheUser) {
    LoopbackServer server([](const Received&) {
        return testing::reply(200, R"({"username":"ana","role":"USER","id":"u1"})",
                              {{"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "csrf=xyz"}});
    });
    state::AppState app(fields(server.url(), BEA, "old=1"));
    FakeCredentialStore store;
    std::optional<UserInfo> user_at_write;
    store.on_write = [&] { user_at_write = app.snapshot().user; };

    EXPECT_EQ(login(app, store, "ana", "pw"), ANA);
    EXPECT_EQ(user_at_write, BEA) << "the store is written before the state changes";
    const auto after = app.snapshot();
    EXPECT_EQ(after.user, ANA);
    // Only each Set-Cookie header's name=value pair is kept, and the pairs are joined by "; ". For
    // example, "sid=abc; Path=/" and "csrf=xyz" become "sid=abc; csrf=xyz".
    EXPECT_EQ(after.cookie, "sid=abc; csrf=xyz");
    EXPECT_EQ(state::load_session(store), (StoredSession{ANA, "sid=abc; csrf=xyz"}));
}

// A refused login with a non-JSON body, a reply missing username and role, and a store that
// refuses the write each fail with their own text. None of them changes BEA's state or stored
// session.
TEST(Login, FailuresChangeNothing) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> store_refuses;
        std::string text;
    };
    const Case cases[] = {
        {"refused, body not JSON", 401, "nope", std::nullopt, "Credenciales incorrectas"},
        {"unreadable user", 200, R"({"id":"u1"})", std::nullopt, "error decoding response body"},
        {"store refuses the write", 200, R"({"id":"u1","username":"ana","role":"USER"})",
         "Platform secure storage failure: Windows error code 5",
         "Platform secure storage failure: Windows error code 5"},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const Received&) { return testing::reply(c.status, c.body); });
        state::AppState app(fields(server.url(), BEA, "old=1"));
        FakeCredentialStore store;
        // The store starts holding BEA's session, so a partial overwrite by the failing login
        // would be seen.
        ASSERT_TRUE(state::save_session(store, BEA, "old=1").has_value());
        store.refuse_writes = c.store_refuses;

        EXPECT_EQ(login(app, store, "ana", "pw"), fail(c.text)) << c.name;
        EXPECT_EQ(app.snapshot().user, BEA) << c.name;
        EXPECT_EQ(app.snapshot().cookie, "old=1") << c.name;
        EXPECT_EQ(state::load_session(store), (StoredSession{BEA, "old=1"})) << c.name;
    }
}

// A body that stalls past the timeout reports a network error naming the URL plus "/api/auth". A
// body cut by a reset or an early close is instead reported as unreadable.
TEST(Login, BodyNotInTimeIsANetworkErrorAndACutOneIsUnreadable) {
    struct Case {
        const char* name;
        Reply::Then then;
        bool network;
    };
    const Case cases[] = {
        {"time-out while the body arrives", Reply::Then::hang, true},
        {"reset after the head", Reply::Then::reset, false},
        {"shorter than its length", Reply::Then::close, false},
    };
    for (const auto& c : cases) {
        CallOptions options;
        // Only the stalling case shortens the timeout; the cut cases end on their own, and a short
        // limit could turn them into network errors on a slow machine.
        if (c.then == Reply::Then::hang) {
            options.api_timeout = std::chrono::milliseconds(300);
        }
        LoopbackServer server(
            [&](const Received&) { return testing::cut_body(200, R"({"id":"u1")", 60, c.then); });
        state::AppState app(fields(server.url(), BEA, "old=1"));
        FakeCredentialStore store;
        EXPECT_EQ(login(app, store, "ana", "pw", options),
                  fail(c.network ? "Error de red: error sending request for url (" + server.url() +
                                       "/api/auth)"
                                 : "error decoding response body"))
            << c.name;
        EXPECT_EQ(app.snapshot().user, BEA) << c.name;
        // Nothing at all is stored when the login fails.
        EXPECT_TRUE(store.secrets.empty()) << c.name;
    }
}

// With no server listening, the login fails with a network error and nobody becomes signed in.
TEST(Login, WithoutNetwork) {
    const std::string base = closed_port_url();
    state::AppState app(fields(base));
    FakeCredentialStore store;
    EXPECT_EQ(login(app, store, "ana", "pw"),
              fail("Error de red: error sending request for url (" + base + "/api/auth)"));
    EXPECT_FALSE(app.snapshot().user.has_value());
}

// A missing user or a missing cookie is each enough to reply none, and no request reaches the
// server.
TEST(RevalidateUser, NobodySignedInRepliesNullWithoutARequest) {
    LoopbackServer server([](const Received&) { return testing::reply(200); });
    FakeCredentialStore store;
    state::AppState no_user(fields(server.url(), std::nullopt, "sid=1"));
    EXPECT_EQ(revalidate_user(no_user, store), UserReply(std::nullopt));
    state::AppState no_cookie(fields(server.url(), ANA, std::nullopt));
    EXPECT_EQ(revalidate_user(no_cookie, store), UserReply(std::nullopt));
    EXPECT_TRUE(server.requests().empty());
}

// Only a 401, a 403, or a 2xx reply whose user cannot be read signs out, clearing user, cookie and
// stored session together. A missing server, a stalled or cut body, 5xx, 429 and 407 all keep
// everything and reply the current user. An accepted reply replaces the user in the state, but the
// store keeps the old one.
TEST(RevalidateUser, OnlyTheServicesVerdictSignsOut) {
    struct Case {
        const char* name;
        std::optional<testing::Reply> reply; // none: no server
        std::optional<UserInfo> replied;
        std::optional<UserInfo> user;
        std::optional<std::string> cookie;
        bool stored_kept;
    };
    const UserInfo ana2{"u1", "ana2", "USER"};
    const auto cut = [](Reply::Then then) {
        return testing::cut_body(200, R"({"id":"u1")", 60, then);
    };
    const Case cases[] = {
        {"accepted: the service's user replaces ours, the store keeps the old one",
         testing::reply(200, R"({"id":"u1","username":"ana2","role":"USER"})"), ana2, ana2, "sid=1",
         true},
        {"no reply", std::nullopt, ANA, ANA, "sid=1", true},
        {"time-out while the body arrives", cut(Reply::Then::hang), ANA, ANA, "sid=1", true},
        {"connection reset after the head", cut(Reply::Then::reset), ANA, ANA, "sid=1", true},
        {"body shorter than its length", cut(Reply::Then::close), ANA, ANA, "sid=1", true},
        {"503: the service is failing, not refusing", testing::reply(503, "<html>down</html>"), ANA,
         ANA, "sid=1", true},
        {"502", testing::reply(502), ANA, ANA, "sid=1", true},
        {"429", testing::reply(429, "slow down"), ANA, ANA, "sid=1", true},
        {"407: a proxy asks for its own credentials, the service saw nothing",
         testing::reply(407, "", {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}), ANA, ANA,
         "sid=1", true},
        {"401 whatever the body",
         testing::reply(401, R"({"id":"u1","username":"ana","role":"USER"})"), std::nullopt,
         std::nullopt, std::nullopt, false},
        {"403", testing::reply(403), std::nullopt, std::nullopt, std::nullopt, false},
        {"2xx without role", testing::reply(200, R"({"id":"u1","username":"ana"})"), std::nullopt,
         std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Short only where the body stalls: elsewhere a slow machine must not run out of time.
        CallOptions options;
        if (c.reply && c.reply->then == Reply::Then::hang) {
            options.api_timeout = std::chrono::milliseconds(300);
        }
        // Without a scripted reply the base stays on the closed port, giving the no-reply case.
        std::optional<LoopbackServer> server;
        std::string base = closed_port_url();
        if (c.reply) {
            server.emplace([&](const Received&) { return *c.reply; });
            base = server->url();
        }
        state::AppState app(fields(base, ANA, "sid=1"));
        FakeCredentialStore store;
        ASSERT_TRUE(state::save_session(store, ANA, "sid=1").has_value());
        // The sentinel starts as a user that is not none, so a delete that never happens cannot
        // pass the check that the state was already cleared at delete time.
        std::optional<UserInfo> user_at_delete = UserInfo{"never", "deleted", ""};
        store.on_delete = [&] { user_at_delete = app.snapshot().user; };

        EXPECT_EQ(revalidate_user(app, store, options), UserReply(c.replied)) << c.name;
        const auto after = app.snapshot();
        EXPECT_EQ(after.user, c.user) << c.name;
        EXPECT_EQ(after.cookie, c.cookie) << c.name;
        if (c.stored_kept) {
            EXPECT_EQ(state::load_session(store), (StoredSession{ANA, "sid=1"})) << c.name;
        } else {
            EXPECT_EQ(state::load_session(store), std::nullopt) << c.name;
            EXPECT_EQ(user_at_delete, std::nullopt) << c.name << ": state cleared before the store";
        }
        if (server) {
            // Each case sends exactly one request, and it carries the stored cookie.
            ASSERT_EQ(server->requests().size(), 1u) << c.name;
            EXPECT_EQ(server->requests()[0].header("cookie"), "sid=1") << c.name;
        }
    }
}

// A service whose /api/me answers `me` and whose sign-in signs bea in (cookie "sid=2").
std::shared_ptr<ScriptedClient> service_signing_in_bea(std::function<platform::HttpResult()> me) {
    return std::make_shared<ScriptedClient>(
        [me = std::move(me)](const platform::HttpRequest& request) -> platform::HttpResult {
            // Only /api/me is routed to `me`. Every other path is answered as a sign-in of bea,
            // with cookie "sid=2".
            if (testing::path_of(request) == "/api/me") {
                return me();
            }
            return platform::HttpResponse{200,
                                          {{"Set-Cookie", "sid=2"}},
                                          R"({"id":"u2","username":"bea","role":"ADMIN"})",
                                          true};
        });
}

// The check's /api/me call is held while bea signs in. Whether that call then accepts, refuses or
// fails, the check replies bea and leaves bea's state and stored session untouched.
TEST(RevalidateUser, ASignInDuringTheRequestHasTheLastWord) {
    struct Case {
        const char* name;
        platform::HttpResponse me;
    };
    const Case cases[] = {
        {"accepted", {200, {}, R"({"id":"u1","username":"ana2","role":"USER"})", true}},
        {"refused", {401, {}, "", true}},
        {"service failing", {503, {}, "", true}},
    };
    for (const auto& c : cases) {
        Gate me_held;
        auto client = service_signing_in_bea([&]() -> platform::HttpResult {
            me_held.pass();
            return c.me;
        });
        state::AppStateFields f = fields("http://service.test", ANA, "sid=1");
        f.client = client;
        state::AppState app(std::move(f));
        FakeCredentialStore store;
        ASSERT_TRUE(state::save_session(store, ANA, "sid=1").has_value());

        // Runs on its own thread so the sign-in can proceed while the check is inside /api/me.
        auto check = std::async(std::launch::async, [&] { return revalidate_user(app, store); });
        ASSERT_TRUE(me_held.wait_arrived(1)) << c.name;
        EXPECT_EQ(login(app, store, "bea", "pw"), BEA) << c.name;
        me_held.open();

        EXPECT_EQ(check.get(), UserReply(BEA)) << c.name << ": whoever is signed in now";
        const auto after = app.snapshot();
        EXPECT_EQ(after.user, BEA) << c.name;
        EXPECT_EQ(after.cookie, "sid=2") << c.name;
        EXPECT_EQ(state::load_session(store), (StoredSession{BEA, "sid=2"})) << c.name;
    }
}

// A 401 makes the check sign ana out, and its store delete is held at the gate. A sign-in started
// meanwhile must not finish before that delete. Once the delete is released, the sign-in
// completes, and bea's session is the one stored.
TEST(RevalidateUser, ASignInWaitsForTheChecksSignOutToDeleteTheStoredSession) {
    Gate delete_held;
    auto client = service_signing_in_bea([] {
        return platform::HttpResult(platform::HttpResponse{401, {}, "", true});
    });
    state::AppStateFields f = fields("http://service.test", ANA, "sid=1");
    f.client = client;
    state::AppState app(std::move(f));
    FakeCredentialStore store;
    ASSERT_TRUE(state::save_session(store, ANA, "sid=1").has_value());
    store.on_delete = [&] { delete_held.pass(); };

    // The check has signed ana out in the state and is about to delete her stored session.
    auto check = std::async(std::launch::async, [&] { return revalidate_user(app, store); });
    ASSERT_TRUE(delete_held.wait_arrived(1));
    auto signing_in =
        std::async(std::launch::async, [&] { return login(app, store, "bea", "pw"); });
    // The 50 ms only shows that the sign-in was still pending at that point; it does not measure
    // how long it waits.
    EXPECT_EQ(signing_in.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the sign-in must wait for the check's delete";
    delete_held.open();

    EXPECT_EQ(check.get(), UserReply(std::nullopt));
    EXPECT_EQ(signing_in.get(), BEA);
    EXPECT_EQ(app.snapshot().user, BEA);
    EXPECT_EQ(state::load_session(store), (StoredSession{BEA, "sid=2"}))
        << "the check's delete must not take the sign-in's session";
}

// A sign-in reply without Set-Cookie leaves the cookie as "" rather than none. The revalidation
// therefore still sends its request, with an empty cookie header, unlike the signed-out case above
// where no request is made.
TEST(RevalidateUser, EmptyCookieOfASignInIsSentEmpty) {
    LoopbackServer server([](const Received&) {
        return testing::reply(200, R"({"id":"u1","username":"ana","role":"USER"})");
    });
    state::AppState app(fields(server.url()));
    FakeCredentialStore store;
    ASSERT_TRUE(login(app, store, "ana", "pw").has_value());
    EXPECT_EQ(app.snapshot().cookie, "");
    EXPECT_EQ(revalidate_user(app, store), UserReply(ANA));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/api/me");
    EXPECT_EQ(seen[1].header("cookie"), "");
}

// The reply body is returned as is, trailing newline included.
TEST(LookupPublicIp, RepliesTheTextUnchanged) {
    LoopbackServer server([](const Received&) { return testing::reply(200, "203.0.113.7\n"); });
    state::AppState app(fields("unused"));
    CallOptions options;
    options.public_ip_url = server.url();
    EXPECT_EQ(lookup_public_ip(app, options), "203.0.113.7\n");
}

// The error carries the client's text with no "Error de red" prefix, unlike login. The call must
// return within its timeout plus three seconds of slack.
TEST(LookupPublicIp, FailsAtItsTimeOutWithTheClientsText) {
    LoopbackServer server([](const Received&) { return testing::hang(); });
    state::AppState app(fields("unused"));
    CallOptions options;
    options.public_ip_url = server.url();
    options.public_ip_timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lookup_public_ip(app, options),
              fail("error sending request for url (" + server.url() + "/)"));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              options.public_ip_timeout + std::chrono::seconds(3));
}

// The default limits are 30 seconds for API calls and 5 seconds for the public IP lookup, and the
// lookup URL defaults to the build's service URL.
TEST(CallOptions, DefaultsBoundTheRequests) {
    const CallOptions defaults;
    EXPECT_EQ(defaults.api_timeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults.public_ip_timeout, std::chrono::seconds(5));
    EXPECT_EQ(defaults.public_ip_url, build::PUBLIC_IP_SERVICE_URL);
}

} // namespace
} // namespace halvoro::api
