/*
 * Drives the browser host over real loopback HTTP and raw sockets, with FakeShell standing in for
 * the shell. The fixture starts a host on port 0 and runs its loop on a thread of its own. It then
 * waits for the announced ready line and takes the port and token from it. Tests send bridge
 * calls, open event streams and hit the development endpoints, then check both the replies and
 * what FakeShell saw. FakeShell writes its records on the loop thread under a mutex and hands out
 * copies, so the test thread can read them while calls are in flight.
 */
#include "helpers/raw_http.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop/host/browser_host.hpp"
#include "shell/json.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

namespace halvoro::desktop::host {
namespace {

using namespace shell;

using namespace std::chrono_literals;

// One call as the shell received it. on_loop is true when page_call ran on the same thread as
// ready(), that is, on the host's loop.
struct Delivery {
    std::string label;
    std::string origin;
    Json call;
    bool on_loop = false;
};

// What the shell would do, reduced to what the host carries: it answers "echo" at once,
// keeps "hold" until "release" and then answers the two in reverse order, pushes a channel
// message for "push", shows the window for "show"; tray and close events are recorded.
class FakeShell final : public DesktopEvents {
public:
    // Keeps a reference only, so the desktop must outlive this object.
    explicit FakeShell(Desktop& desktop) : desktop_(desktop) {}

    // Records the loop's thread id, which every delivery is compared against. It then creates a
    // hidden 960×720 window titled "Halvoro", which the development window endpoint later reports.
    // It also creates a tray whose menu has "show" and "quit" items.
    void ready() override {
        loop_ = std::this_thread::get_id();
        WindowConfig config;
        config.title = "Halvoro";
        config.width = 960;
        config.height = 720;
        config.visible = false;
        window_ = std::move(desktop_.create_window(config, {}).value());
        TrayDescription tray;
        tray.menu = make_menu({MenuItem{"show", "Mostrar ventana", true, std::nullopt},
                               MenuSeparator{}, MenuItem{"quit", "Salir", true, std::nullopt}})
                        .value();
        ASSERT_TRUE(desktop_.create_tray(tray));
    }

    // The host is expected to parse each call itself and pass it through page_call. Any raw text
    // arriving here fails the test.
    void page_message(std::string_view, std::string_view, std::string_view) override {
        ADD_FAILURE() << "the host handed the shell a text to parse again";
    }

    // Rebuilds the parsed call as JSON so tests can compare it with what they sent. The delivery
    // is recorded and the lock released before replying, so post_to_page never runs under mutex_.
    void page_call(std::string_view label, std::string_view origin, BridgeCall&& parsed) override {
        ASSERT_TRUE(std::holds_alternative<CallJson>(parsed.payload));
        const Json call = {{"id", parsed.id},
                           {"cmd", parsed.cmd},
                           {"args", Json(std::get<CallJson>(parsed.payload))}};
        {
            std::lock_guard lock(mutex_);
            deliveries_.push_back({std::string(label), std::string(origin), call,
                                   std::this_thread::get_id() == loop_});
            changed_.notify_all();
        }
        // "hold" keeps its id without replying, which leaves its HTTP request waiting. "release"
        // replies to itself first and then to the held id, so replies come out in a different
        // order than the requests went in. "push" posts a message with no id before its reply. Any
        // other command echoes its args.
        const std::string cmd = call["cmd"];
        if (cmd == "hold") {
            held_ = call["id"];
        } else if (cmd == "release") {
            reply(call["id"], "release");
            reply(held_, "hold");
        } else if (cmd == "push") {
            window_->post_to_page(R"({"channel":7,"message":"progress"})");
            reply(call["id"], "pushed");
        } else if (cmd == "show") {
            ASSERT_TRUE(window_->show());
            reply(call["id"], nullptr);
        } else {
            reply(call["id"], call["args"]);
        }
    }

    // Entries read like "icon left down"; every button other than left is recorded as "other".
    void tray_icon_event(const TrayIconEvent& event) override {
        record(std::string("icon ") + (event.button == MouseButton::left ? "left" : "other") +
               (event.button_state == MouseButtonState::down ? " down" : " up"));
    }
    void menu_event(std::string_view id) override {
        record("menu " + std::string(id));
        // Quit status 3 is what the quit test expects run() to return.
        if (id == "quit") {
            desktop_.quit(3);
        }
    }
    // Returning false refuses the close, which the development close endpoint reports as
    // {"closed":false}.
    bool close_requested(std::string_view label) override {
        record("close " + std::string(label));
        return false;
    }
    // The body names the path it was asked for, so tests can see exactly which path the host
    // passed on.
    std::optional<Asset> asset(std::string_view path) override {
        return Asset{"page at " + std::string(path), "text/html"};
    }
    // Every file but "/plain-only" is kept as a stream; the host never looks into one.
    std::optional<StoredAsset> stored_asset(std::string_view path) override {
        if (path == "/plain-only") {
            return std::nullopt;
        }
        return StoredAsset{STORED_STREAM, "text/javascript"};
    }
    // Returned unchanged as the stored body. The brotli test compares the reply body byte for byte
    // with this array.
    static constexpr unsigned char STORED_STREAM[] = {0x8b, 0x00, 0xff, 0x0d, 0x0a, 0x00, 0x03};

    // Both accessors return copies, so callers can look at them without holding the lock.
    std::vector<Delivery> deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // The host matches the "id" of a posted reply to the HTTP request waiting under that id.
    void reply(const Json& id, const Json& value) {
        window_->post_to_page(Json{{"id", id}, {"ok", true}, {"value", value}}.dump());
    }
    void record(std::string entry) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(entry));
    }

    Desktop& desktop_;
    std::thread::id loop_;
    std::unique_ptr<DesktopWindow> window_;
    // Id of the call waiting for "release"; it is read and written only on the loop thread.
    Json held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
    std::vector<std::string> events_;
};

// Group 1 is the port and group 2 the token of 64 lowercase hex digits.
const std::regex READY_LINE(R"(HALVORO_URL=http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))");

class BrowserHostTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port. The announce callback fulfils a promise the test
    // thread waits on for up to 20 s. request_deadline_ is read here, so a subclass must set it in
    // its constructor.
    void SetUp() override {
        std::promise<std::string> announced;
        auto line = announced.get_future();
        auto host = make_browser_host(
            {0, [&announced](const std::string& text) { announced.set_value(text); },
             request_deadline_});
        ASSERT_TRUE(host) << host.error();
        desktop_ = std::move(*host);
        shell_ = std::make_unique<FakeShell>(*desktop_);
        // status_ is written by the loop thread and read only after join.
        loop_ = std::thread([this] { status_ = desktop_->run(*shell_); });
        ASSERT_EQ(line.wait_for(20s), std::future_status::ready) << "no ready line";
        line_ = line.get();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line_, match, READY_LINE)) << line_;
        port_ = std::stoi(match[1]);
        token_ = match[2];
    }

    // Tests that already quit and joined the loop leave it unjoinable, so TearDown skips the
    // second quit.
    void TearDown() override {
        if (loop_.joinable()) {
            desktop_->quit(0);
            loop_.join();
        }
    }

    // A fresh client for each request. The 20 s read timeout outlasts calls held by "hold".
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(20s);
        return c;
    }
    httplib::Headers with_token(httplib::Headers headers = {}) {
        headers.emplace(std::string(TOKEN_HEADER), token_);
        return headers;
    }
    // The overload taking headers sends them as given, with no token added.
    httplib::Result call(const Json& body, httplib::Headers headers) {
        return client().Post("/__bridge", headers, body.dump(), "application/json");
    }
    httplib::Result call(const Json& body) {
        // The default call carries the host's own origin and the token, like the host's own page
        // would.
        return call(body, with_token({{"Origin", desktop_->local_origin()}}));
    }
    // echo(3) is {"id":3,"cmd":"echo","args":{"n":3}}, and FakeShell answers it with value
    // {"n":3}.
    static Json echo(int id) { return {{"id", id}, {"cmd", "echo"}, {"args", {{"n", id}}}}; }

    std::chrono::milliseconds request_deadline_ = REQUEST_DEADLINE;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<FakeShell> shell_;
    std::thread loop_;
    int status_ = -1;
    std::string line_;
    int port_ = 0;
    std::string token_;
};

// A second host on port 0 must get another port and another token. Posting quit before running
// lets its loop start and end at once; the ready line it announced is read after join.
TEST_F(BrowserHostTest, ReadyLineNamesTheOriginAndATokenFreshEachLaunch) {
    EXPECT_EQ(desktop_->local_origin(), "http://127.0.0.1:" + std::to_string(port_));
    std::string second;
    auto other = make_browser_host({0, [&](const std::string& text) { second = text; }});
    ASSERT_TRUE(other);
    FakeShell other_shell(**other);
    std::thread loop([&] { (*other)->run(other_shell); });
    (*other)->post([&] { (*other)->quit(0); });
    loop.join();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(second, match, READY_LINE)) << second;
    EXPECT_NE(match[2], token_);
    EXPECT_NE(std::stoi(match[1]), port_);
}

// The first host still holds port_, so binding it again fails with this exact message.
TEST_F(BrowserHostTest, ASecondHostCannotShareThePort) {
    auto second = make_browser_host({port_, {}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "cannot listen on 127.0.0.1:" + std::to_string(port_));
}

// The host hands asset() the raw path. The query is dropped and %2520 is not decoded to %20. Paths
// under "/__" answer 404 rather than falling back to the page.
TEST_F(BrowserHostTest, ServesThePageByTheRawRequestPath) {
    struct Case {
        const char* name;
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"root", "/", 200, "page at /"},
        {"query left out", "/index.html?x=1", 200, "page at /index.html"},
        {"not decoded twice", "/assets/a%2520b.js", 200, "page at /assets/a%2520b.js"},
        {"host paths never fall back to the page", "/__nothing", 404, "not found"},
    };
    for (const Case& c : cases) {
        auto res = client().Get(c.path);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        EXPECT_EQ(res->body, c.body) << c.name;
    }
}

// The bridge takes the token only in its header: the same token in the query is refused. Every
// body asks for the quit menu item, so any request that got through would show up as an event.
TEST_F(BrowserHostTest, RefusesEveryHostEndpointWithoutTheToken) {
    const std::string wrong(token_.size(), '0');
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        httplib::Headers headers;
    } cases[] = {
        {"call without token", "POST", "/__bridge", {}},
        {"call with a wrong token", "POST", "/__bridge", {{"X-Halvoro-Token", wrong}}},
        {"call with a token cut short",
         "POST",
         "/__bridge",
         {{"X-Halvoro-Token", token_.substr(1)}}},
        {"call with the token in the query", "POST", "/__bridge?token=" + token_, {}},
        {"event stream without token", "GET", "/__events", {}},
        {"event stream with a wrong token", "GET", "/__events?token=" + wrong, {}},
        {"window without token", "GET", "/__dev/window", {}},
        {"tray with a wrong token", "POST", "/__dev/tray?token=" + wrong, {}},
        {"close without token", "POST", "/__dev/close", {}},
    };
    for (Case& c : cases) {
        c.headers.emplace("Origin", desktop_->local_origin());
        auto res = std::string(c.method) == "GET"
                       ? client().Get(c.path, c.headers)
                       : client().Post(c.path, c.headers, R"({"menu":"quit"})", "application/json");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 403) << c.name;
    }
    // Nothing reached the shell: the one call it saw is the authorised one after them.
    ASSERT_TRUE(call(echo(1)));
    const auto deliveries = shell_->deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].call, echo(1));
    EXPECT_TRUE(shell_->events().empty());
}

// The Origin header is passed on as sent, even when it is "null" or foreign, or paired with a
// same-origin Sec-Fetch-Site. Without it, a same-origin fetch counts as the host's origin.
// Otherwise the Referer gives its origin with path and query cut off, unless the fetch is marked
// cross-site, which gives "" even with the host as referrer. Every call is still answered with
// 200, leaving any decision on the origin to the shell.
TEST_F(BrowserHostTest, HandsEachCallToTheShellWithTheCallersOrigin) {
    const std::string own = desktop_->local_origin();
    struct Case {
        const char* name;
        httplib::Headers headers;
        std::string origin;
    } cases[] = {
        {"own page", {{"Origin", own}}, own},
        {"foreign page", {{"Origin", "http://evil.example"}}, "http://evil.example"},
        {"foreign page claiming same-origin fetch",
         {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "same-origin"}},
         "http://evil.example"},
        {"sandboxed page", {{"Origin", "null"}}, "null"},
        {"no Origin, same-origin fetch", {{"Sec-Fetch-Site", "same-origin"}}, own},
        {"no Origin, cross-site fetch with the host as referrer",
         {{"Sec-Fetch-Site", "cross-site"}, {"Referer", own + "/"}},
         ""},
        {"no Origin, own referrer", {{"Referer", own + "/index.html"}}, own},
        {"no Origin, foreign referrer",
         {{"Referer", "http://evil.example/a?b"}},
         "http://evil.example"},
        {"nothing says where it comes from", {}, ""},
    };
    // Ids count up from 1, so after each call the number of deliveries equals its id.
    int id = 0;
    for (const Case& c : cases) {
        auto res = call(echo(++id), with_token(c.headers));
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 200) << c.name;
        EXPECT_EQ(Json::parse(res->body),
                  Json::parse(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":{"n":)" +
                              std::to_string(id) + "}}"))
            << c.name;
        const auto deliveries = shell_->deliveries();
        ASSERT_EQ(deliveries.size(), static_cast<std::size_t>(id)) << c.name;
        EXPECT_EQ(deliveries.back().origin, c.origin) << c.name;
        EXPECT_EQ(deliveries.back().label, "main") << c.name;
        EXPECT_TRUE(deliveries.back().on_loop) << c.name;
    }
}

TEST_F(BrowserHostTest, RepliesAnswerTheRequestsOfTheirIds) {
    auto held = std::async(std::launch::async, [&] {
        return call({{"id", 1}, {"cmd", "hold"}, {"args", Json::object()}});
    });
    // Waits until the held call has reached the shell, so the next call with the same id arrives
    // while it is pending.
    while (shell_->deliveries().empty()) {
        std::this_thread::yield();
    }
    // A second call under an id still waiting cannot be told apart from it.
    auto same_id = call({{"id", 1}, {"cmd", "echo"}, {"args", Json::object()}});
    ASSERT_TRUE(same_id);
    EXPECT_EQ(same_id->status, 409);

    // The shell answers "release" first, then the held call.
    auto released = call({{"id", 2}, {"cmd", "release"}, {"args", Json::object()}});
    // The held call is answered only after release, yet each reply still reaches the request that
    // carries its id.
    auto first = held.get();
    ASSERT_TRUE(released);
    ASSERT_TRUE(first);
    EXPECT_EQ(Json::parse(released->body)["id"], 2);
    EXPECT_EQ(Json::parse(released->body)["value"], "release");
    EXPECT_EQ(Json::parse(first->body)["id"], 1);
    EXPECT_EQ(Json::parse(first->body)["value"], "hold");

    // Without an id there is no request to route a reply to, so the host refuses it with 400.
    auto no_id = call({{"cmd", "echo"}, {"args", Json::object()}});
    ASSERT_TRUE(no_id);
    EXPECT_EQ(no_id->status, 400);
    EXPECT_EQ(shell_->deliveries().size(), 2u); // the 409 and the 400 never reached it
}

// A pushed message has no id, so the host sends it on the event stream as an SSE data line instead
// of answering a request with it.
TEST_F(BrowserHostTest, ChannelMessagesGoToTheEventStreamNotToAReply) {
    const std::string pushed = R"(data: {"channel":7,"message":"progress"})";
    // Pushed before any stream is open: kept for the first stream.
    ASSERT_TRUE(call({{"id", 1}, {"cmd", "push"}, {"args", Json::object()}}));

    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    auto stream = std::async(std::launch::async, [&] {
        client().Get("/__events?token=" + token_, [&](const char* data, std::size_t size) {
            std::lock_guard lock(mutex);
            received.append(data, size);
            changed.notify_all();
            // find equals rfind while the text appears zero times or once. The callback returns
            // false once it appears twice, which ends the GET.
            return received.find(pushed) == received.rfind(pushed); // stop at the second
        });
    });
    const auto wait_for = [&](const std::string& text, std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] {
            std::size_t found = 0;
            // Searching again from at + 1 counts every occurrence, including ones that overlap.
            for (auto at = received.find(text); at != std::string::npos;
                 at = received.find(text, at + 1)) {
                ++found;
            }
            return found >= count;
        });
    };
    ASSERT_TRUE(wait_for(pushed, 1)) << received;

    auto reply = call({{"id", 2}, {"cmd", "push"}, {"args", Json::object()}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(Json::parse(reply->body), Json::parse(R"({"id":2,"ok":true,"value":"pushed"})"));
    ASSERT_TRUE(wait_for(pushed, 2)) << received;
    stream.get();
}

TEST_F(BrowserHostTest, DevelopmentEndpointsShowTheWindowAndReachTheTray) {
    const auto window = [&] {
        auto res = client().Get("/__dev/window?token=" + token_);
        // A failed request yields a null Json, so the comparison after it fails instead of
        // throwing.
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    };
    EXPECT_EQ(window(), Json::parse(R"({"visible":false,"focused":false,"title":"Halvoro",
                                        "width":960,"height":720})"));
    ASSERT_TRUE(call({{"id", 1}, {"cmd", "show"}, {"args", Json::object()}}));
    EXPECT_EQ(window()["visible"], true);

    // A valid menu item or icon gives 204 and an item missing from the menu gives 404. Malformed
    // bodies give 400: an unknown button, neither field, or both fields.
    struct Case {
        const char* name;
        const char* body;
        int status;
    } cases[] = {
        {"menu item", R"({"menu":"show"})", 204},
        {"left click", R"({"icon":"left"})", 204},
        {"item the menu lacks", R"({"menu":"nope"})", 404},
        {"unknown button", R"({"icon":"fourth"})", 400},
        {"neither item nor icon", R"({})", 400},
        {"both at once", R"({"menu":"show","icon":"left"})", 400},
    };
    for (const Case& c : cases) {
        auto res = client().Post("/__dev/tray", with_token(), c.body, "application/json");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    }
    auto closed = client().Post("/__dev/close", with_token(), "", "application/json");
    ASSERT_TRUE(closed);
    EXPECT_EQ(Json::parse(closed->body), Json::parse(R"({"closed":false})"));
    // The left-click endpoint gives two tray events, a press then a release, so FakeShell records
    // down before up.
    EXPECT_EQ(shell_->events(), (std::vector<std::string>{"menu show", "icon left down",
                                                          "icon left up", "close main"}));
}

// The quit menu item makes FakeShell call quit(3), so run() returns 3. The call still held at that
// moment is answered with 503. The loop is joined here, so TearDown skips it.
TEST_F(BrowserHostTest, QuitEndsTheLoopWithItsStatusAndAnswersWaitingCalls) {
    auto held = std::async(std::launch::async, [&] {
        return call({{"id", 1}, {"cmd", "hold"}, {"args", Json::object()}});
    });
    while (shell_->deliveries().empty()) {
        std::this_thread::yield();
    }
    auto quit =
        client().Post("/__dev/tray", with_token(), R"({"menu":"quit"})", "application/json");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 204);
    loop_.join();
    EXPECT_EQ(status_, 3);
    auto waiting = held.get();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, 503);
}

TEST_F(BrowserHostTest, BadCallsAreAnsweredByTheHostWithoutReachingTheShell) {
    // A million nested brackets. The id can still be read, so the host answers under id 4 with ok
    // false and status 200. "not json" has no id, so it gets 400. Neither call reaches the shell,
    // and the echo afterwards shows the host still answers.
    const std::string deep = R"({"id":4,"cmd":"echo","args":)" + std::string(1'000'000, '[') +
                             std::string(1'000'000, ']') + "}";
    auto refused = client().Post("/__bridge", with_token({{"Origin", desktop_->local_origin()}}),
                                 deep, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(
        Json::parse(refused->body),
        Json::parse(R"({"id":4,"ok":false,"error":"invalid bridge message: nested too deep"})"));
    auto unanswerable = client().Post("/__bridge", with_token(), "not json", "application/json");
    ASSERT_TRUE(unanswerable);
    EXPECT_EQ(unanswerable->status, 400);
    EXPECT_TRUE(shell_->deliveries().empty());
    auto res = call(echo(5));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// Opens MAX_EVENT_STREAMS streams, each counted once on its first chunk. Once all are counted, one
// more stream gets 503 while bridge calls go on being answered. quit ends the open streams so
// their futures can finish.
TEST_F(BrowserHostTest, EventStreamsPastTheCapAreRefused) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t open = 0;
    std::vector<std::future<void>> streams;
    for (std::size_t i = 0; i < MAX_EVENT_STREAMS; ++i) {
        streams.push_back(std::async(std::launch::async, [&] {
            bool greeted = false;
            client().Get("/__events?token=" + token_, [&](const char*, std::size_t) {
                // exchange returns the old value, so only a stream's first chunk counts it as
                // open.
                if (!std::exchange(greeted, true)) {
                    std::lock_guard lock(mutex);
                    ++open;
                    changed.notify_all();
                }
                return true;
            });
        }));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return open == MAX_EVENT_STREAMS; }));
    }
    auto refused = client().Get("/__events?token=" + token_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    auto res = call(echo(1));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "the bridge still answers";
    desktop_->quit(0); // ends the streams
    loop_.join();
    for (auto& stream : streams) {
        stream.get();
    }
}

using testing::connect_to;
using testing::get_request;
using testing::raw_request;
using testing::RawReply;
using testing::read_until;

// Whether the host ends the connection within 10 s: generous, it looks every 50 ms.
bool closed_by_host(int fd) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (char buffer[512];;) {
        // Rounding the remaining time up keeps a wait of under a millisecond from becoming a poll
        // of 0 ms. A poll that times out or fails means the host has not closed. A recv of 0 (the
        // host's FIN) or an error means it has. Any data read is thrown away and the loop goes on.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            return true;
        }
    }
}

// Brotli is taken when "br" or "*" is offered with a weight above 0, matched without regard to
// case or surrounding spaces. A weight of 0 in any spelling, a weight above 1 or a weight that is
// not a number refuses it. A later br;q=0 overrides an earlier br, and the header may be split
// over several lines. Vary is set on every reply. A taker gets the stored bytes with their own
// type; anyone else gets asset() with its type.
TEST_F(BrowserHostTest, AClientThatTakesBrotliGetsTheStoredStreamAndAnyOtherTheDecodedFile) {
    const std::string stored(std::begin(FakeShell::STORED_STREAM),
                             std::end(FakeShell::STORED_STREAM));
    struct Case {
        const char* name;
        const char* headers; // raw header lines
        bool takes_brotli;
    } cases[] = {
        {"nothing offered", "", false},
        {"br alone", "Accept-Encoding: br\r\n", true},
        {"a browser's offer", "Accept-Encoding: gzip, deflate, br, zstd\r\n", true},
        {"names and weight in any case", "Accept-Encoding: BR;Q=1\r\n", true},
        {"white space around", "Accept-Encoding:  gzip ,  br ; q=0.5 \r\n", true},
        {"the smallest weight", "Accept-Encoding: br;q=0.001\r\n", true},
        {"refused", "Accept-Encoding: gzip, br;q=0\r\n", false},
        {"refused with decimals", "Accept-Encoding: br;q=0.000\r\n", false},
        {"refused, Q in capitals", "Accept-Encoding: br;Q=0\r\n", false},
        {"a weight past 1", "Accept-Encoding: br;q=1.5\r\n", false},
        {"not a weight", "Accept-Encoding: br;q=high\r\n", false},
        {"offered and refused", "Accept-Encoding: br, br;q=0\r\n", false},
        {"gzip alone, which the host never does", "Accept-Encoding: gzip, deflate\r\n", false},
        {"a name that only starts with br", "Accept-Encoding: brotli\r\n", false},
        {"any coding", "Accept-Encoding: *\r\n", true},
        {"any coding but br", "Accept-Encoding: *, br;q=0\r\n", false},
        {"any coding refused", "Accept-Encoding: *;q=0\r\n", false},
        {"br on a second line", "Accept-Encoding: gzip\r\nAccept-Encoding: br\r\n", true},
        {"the host's own name for the offer", "X-Halvoro-Offered-Encoding: br\r\n", false},
    };
    for (const Case& c : cases) {
        const RawReply reply = raw_request(port_, get_request("/assets/app.js", c.headers));
        EXPECT_TRUE(reply.head.starts_with("http/1.1 200")) << c.name << ": " << reply.head;
        EXPECT_EQ(reply.header("vary"), "accept-encoding") << c.name;
        if (c.takes_brotli) {
            EXPECT_EQ(reply.header("content-encoding"), "br") << c.name;
            EXPECT_EQ(reply.header("content-type"), "text/javascript") << c.name;
            EXPECT_EQ(reply.body, stored) << c.name;
        } else {
            EXPECT_EQ(reply.header("content-encoding"), std::nullopt) << c.name;
            EXPECT_EQ(reply.header("content-type"), "text/html") << c.name;
            EXPECT_EQ(reply.body, "page at /assets/app.js") << c.name;
        }
    }
    // A file not kept as a stream is decoded for every client.
    const RawReply plain =
        raw_request(port_, get_request("/plain-only", "Accept-Encoding: gzip, br\r\n"));
    EXPECT_EQ(plain.header("content-encoding"), std::nullopt);
    EXPECT_EQ(plain.body, "page at /plain-only");
}

// Even with br offered, the bridge reply, the development endpoint, a 404 and the event stream all
// come back with no content encoding.
TEST_F(BrowserHostTest, RepliesOtherThanThePagesFilesAreSentAsWritten) {
    const std::string offer = "Accept-Encoding: br, gzip, deflate\r\n";
    const std::string headers = offer + std::string(TOKEN_HEADER) + ": " + token_ + "\r\n";
    const std::string body = echo(1).dump();
    const RawReply reply = raw_request(
        port_, "POST /__bridge HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                   "Origin: " + desktop_->local_origin() +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(reply.header("content-encoding"), std::nullopt) << "bridge reply";
    EXPECT_EQ(Json::parse(reply.body, nullptr, false),
              Json::parse(R"({"id":1,"ok":true,"value":{"n":1}})"));

    const RawReply window = raw_request(port_, get_request("/__dev/window", headers));
    EXPECT_EQ(window.header("content-encoding"), std::nullopt) << "development endpoint";
    EXPECT_EQ(Json::parse(window.body, nullptr, false).value("title", ""), "Halvoro");

    const RawReply missing = raw_request(port_, get_request("/__nothing", offer));
    EXPECT_EQ(missing.header("content-encoding"), std::nullopt) << "a refusal";
    EXPECT_EQ(missing.body, "not found");

    const RawReply stream =
        raw_request(port_, get_request("/__events?token=" + token_, offer), ": open");
    EXPECT_TRUE(stream.head.starts_with("http/1.1 200")) << stream.head;
    EXPECT_EQ(stream.header("content-encoding"), std::nullopt) << "event stream";
    EXPECT_NE(stream.body.find(": open"), std::string::npos) << stream.body;
}

// Each round fills the cap, checks that one more is refused, then half-closes every stream and
// expects the host to close each within 10 s. The second round can open the full cap again only if
// every slot from the first was freed.
TEST_F(BrowserHostTest, AnEventStreamWhoseClientHasGoneFreesItsSlotAtOnce) {
    const std::string request =
        "GET /__events?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // A stream the host has greeted, on a socket of its own; -1 when it was refused.
    const auto open_stream = [&] {
        // On failure open_stream returns -1 after recording it, and the ASSERT below stops the
        // test.
        const int fd = connect_to(port_);
        if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
            ADD_FAILURE() << "cannot reach the host";
            return -1;
        }
        const std::string head = read_until(fd, ": open");
        if (!head.starts_with("HTTP/1.1 200") || head.find(": open") == std::string::npos) {
            ADD_FAILURE() << "stream not opened: " << head;
            ::close(fd);
            return -1;
        }
        return fd;
    };
    for (int round = 0; round < 2; ++round) {
        std::vector<int> streams;
        for (std::size_t i = 0; i < MAX_EVENT_STREAMS; ++i) {
            streams.push_back(open_stream());
            ASSERT_GE(streams.back(), 0) << "round " << round << ", stream " << i;
        }
        auto refused = client().Get("/__events?token=" + token_);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503) << "the cap holds";
        // A closed client is its FIN to the host; shutting down only the sending side sends
        // the same and keeps the socket to see the host end the stream.
        for (const int fd : streams) {
            ::shutdown(fd, SHUT_WR);
        }
        for (const int fd : streams) {
            EXPECT_TRUE(closed_by_host(fd)) << "round " << round;
            ::close(fd);
        }
    }
    auto res = call(echo(1));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// A hundred times the trickle's pause: a trickle late by that is no trickle, and a client the
// machine holds up for that long before its request is written is not this test's client.
class ShortDeadlineTest : public BrowserHostTest {
protected:
    // The constructor runs before SetUp, so the host is created with a 2 s request deadline.
    ShortDeadlineTest() { request_deadline_ = 2s; }
};

// Each slow client keeps getting a byte every 20 ms, so a timeout per read never fires; only the 2
// s deadline for the whole request can end them. The bridge call made meanwhile must still get
// 200. Each slow socket must then see the host close it within 20 s.
TEST_F(ShortDeadlineTest, ClientsSendingTheirHeadSlowlyLoseTheConnectionAndTheBridgeAnswers) {
    // More than the host has workers, each sending its head a byte at a time, more often than
    // a single read would time out.
    constexpr int SLOW_CLIENTS = 40;
    std::vector<int> slow;
    for (int i = 0; i < SLOW_CLIENTS; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The X-Slow header line is never finished, so the request head never completes.
        const std::string head = "POST /__bridge HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        ASSERT_GT(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 0);
        slow.push_back(fd);
    }
    std::atomic<bool> answered{false};
    std::thread trickle([&] {
        while (!answered) {
            for (const int fd : slow) {
                (void)::send(fd, "a", 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    auto res = call(echo(1));
    answered = true;
    trickle.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // The host closed each slow connection (after a 400 for a head cut short, at most).
    for (const int fd : slow) {
        bool closed = false;
        for (char buffer[512];;) {
            pollfd ready{fd, POLLIN, 0};
            // A poll timing out after 20 s counts as not closed. Data such as a 400 is read and
            // the loop waits again.
            if (::poll(&ready, 1, 20'000) <= 0) {
                break;
            }
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                closed = true;
                break;
            }
        }
        EXPECT_TRUE(closed);
        ::close(fd);
    }
}

} // namespace
} // namespace halvoro::desktop::host
