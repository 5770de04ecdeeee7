// The one running copy at start-up: what a claim's outcomes make of the start, in virtual
// time, and a later start's request to show the window.

#include "app/start.hpp"
#include "harness.hpp"
#include "platform/files.hpp"
#include "state/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace halvoro::testing {
namespace {

// Stands in for the one-running-copy guard. It marks itself listening once the show handler is
// set, and it writes stop_taking_requests into the world's call list so tests can place it among
// the other steps. request() hands a request over through the base class's deliver().
class FakeInstance final : public platform::SingleInstance {
public:
    explicit FakeInstance(std::shared_ptr<World> world) : world_(std::move(world)) {}
    void on_show_request(std::function<void()> handler) override {
        // Copies the world's calls at the moment the handler arrives, so a test can tell which
        // setup steps had already run when listening began.
        calls_when_set = world_->calls();
        listening_ = true;
        // Passes the handler on to the base class, which is what deliver() later calls.
        SingleInstance::on_show_request(std::move(handler));
    }
    // A request as the claim's own thread hands it over; whether it was taken.
    bool request() { return deliver(); }
    // Notes the call in the world before delegating, so it appears in world->calls() at its true
    // place relative to teardown steps.
    void stop_taking_requests() override {
        world_->note("stop_taking_requests");
        SingleInstance::stop_taking_requests();
    }
    bool listening() const { return listening_; }

    std::vector<std::string> calls_when_set;

private:
    std::shared_ptr<World> world_;
    bool listening_ = false;
};

// Virtual time: a pause advances the clock at once; a slow claim advances it too.
class VirtualClock final : public platform::Clock {
public:
    // Both clocks move only through elapsed: wall time from a start fixed at construction, steady
    // time from the steady clock's zero point.
    std::chrono::system_clock::time_point now() override { return start_ + elapsed; }
    std::chrono::steady_clock::time_point steady_now() override {
        return std::chrono::steady_clock::time_point() + elapsed;
    }
    // Records each pause and adds it to elapsed at once, without blocking; the stop token is
    // ignored and every pause completes.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token) override {
        pauses.push_back(duration);
        elapsed += duration;
        return true;
    }

    // Public so that an answer such as hung can spend time inside an attempt.
    std::chrono::milliseconds elapsed{0};
    std::vector<std::chrono::milliseconds> pauses;

private:
    std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
};

TEST(RunningCopy, WhatTheClaimMakesOfTheStart) {
    using namespace std::chrono_literals;
    // first means this start holds the claim (instance set), ends means another copy was asked
    // (another_was_asked), and unguarded means neither; the checks after the claim compare against
    // exactly these.
    enum class Start { first, ends, unguarded };
    // One answer of the claim; the last is given again to every later attempt.
    using Answer = std::function<Result<platform::InstanceClaim>(VirtualClock&)>;
    // A claim whose first member is a FakeInstance, which is what marks this start as the running
    // copy.
    const Answer first = [](VirtualClock&) -> Result<platform::InstanceClaim> {
        platform::InstanceClaim claim;
        claim.first = std::make_unique<FakeInstance>(std::make_shared<World>());
        return claim;
    };
    // Builds a claim without an instance, carrying whether another copy was asked and its reply;
    // another(false) with no reply is the ending answer.
    const auto another = [](bool asked, std::string reply = {}) -> Answer {
        return [asked, reply](VirtualClock&) -> Result<platform::InstanceClaim> {
            platform::InstanceClaim claim;
            claim.asked = asked;
            claim.reply = reply;
            return claim;
        };
    };
    const Answer ending = another(false);
    // A claim that fails outright, to check that the start still runs without the guard.
    const Answer cannot = [](VirtualClock&) -> Result<platform::InstanceClaim> {
        return fail("Permission denied (os error 13)");
    };
    // A copy that holds the claim and leaves each attempt waiting for its answer.
    const Answer hung = [](VirtualClock& clock) -> Result<platform::InstanceClaim> {
        // Each call spends five seconds of virtual time; the case expects two attempts, so time
        // spent inside an attempt counts toward app::CLAIM_WAIT, not only the pauses.
        clock.elapsed += 5s;
        return platform::InstanceClaim{};
    };
    // The number of retry pauses that fit in the wait. A copy that never answers gets the first
    // attempt plus one per pause, hence bound + 1; with a 2 s wait and 250 ms pauses that would be
    // 8 and 9.
    const std::size_t bound = app::CLAIM_WAIT / app::CLAIM_RETRY_PAUSE;
    struct Case {
        const char* fault;
        std::vector<Answer> answers;
        Start start;
        std::size_t attempts;
        std::string reply = {};
    };
    const std::vector<Case> cases = {
        {"the first copy", {first}, Start::first, 1},
        {"another copy took the request: its reply is kept",
         {another(true, "HALVORO_URL=http://127.0.0.1:1/#token=ab")},
         Start::ends,
         1,
         "HALVORO_URL=http://127.0.0.1:1/#token=ab"},
        {"the copy that took no request was ending: this start runs once its claim is free",
         {ending, ending, ending, first},
         Start::first,
         4},
        {"a copy that started meanwhile took the request", {ending, another(true)}, Start::ends, 2},
        {"a copy that never answers: this start runs unguarded once the bound has passed",
         {ending},
         Start::unguarded,
         bound + 1},
        {"attempts that each wait count against the bound", {hung}, Start::unguarded, 2},
        {"no claim can be made: runs as before rather than not at all",
         {cannot},
         Start::unguarded,
         1},
        {"no claim can be made while waiting", {ending, cannot}, Start::unguarded, 2},
    };
    // A fresh clock and counter per case, so pauses and attempts from one case never leak into the
    // next.
    for (const Case& c : cases) {
        VirtualClock clock;
        std::size_t attempts = 0;
        std::string identifier;
        std::string folder;
        const auto outcome =
            app::claim_running_copy(clock, [&](std::string_view id, const std::string& f) {
                identifier = id;
                folder = f;
                // The index stops at the last answer, so it is given again to every later attempt;
                // attempts counts each call.
                return c.answers[std::min(attempts++, c.answers.size() - 1)](clock);
            });
        EXPECT_EQ(identifier, "com.halvoro.app") << c.fault;
        EXPECT_EQ(folder, platform::parent_path(state::settings_path())) << c.fault;
        EXPECT_EQ(attempts, c.attempts) << c.fault;
        // Exactly one retry pause between attempts and none before the first or after the last.
        EXPECT_EQ(clock.pauses, std::vector(attempts - 1, app::CLAIM_RETRY_PAUSE)) << c.fault;
        EXPECT_EQ(outcome.another_was_asked, c.start == Start::ends) << c.fault;
        EXPECT_EQ(outcome.instance != nullptr, c.start == Start::first) << c.fault;
        EXPECT_EQ(outcome.reply, c.reply) << c.fault;
    }
}

TEST(RunningCopy, ALaterStartShowsAndFocusesTheWindowOnceSetupHasRun) {
    auto world = std::make_shared<World>();
    auto instance = std::make_shared<FakeInstance>(world);
    shell::HeadlessDesktop desktop;
    shell::Builder builder;
    // The shared FakeInstance is passed as the guard so the test can both inspect it and send
    // requests through it.
    app::assemble(builder, recording_services(world), nullptr, instance);
    // The application loop runs on its own thread; desktop.sync() must succeed before any state is
    // read.
    std::thread loop(
        [&] { (void)app::run_application(builder, app::generate_context(TEST_ASSETS), desktop); });
    ASSERT_TRUE(desktop.sync());

    // Listening only once the tray and the window's handlers exist: a request that came
    // earlier waits in the claim until then.
    ASSERT_TRUE(instance->listening());
    // load_settings is the last setup step, so the handler was set only after setup had run.
    EXPECT_EQ(instance->calls_when_set.back(), "load_settings");
    EXPECT_FALSE(desktop.window("main")->visible);

    // Hidden in the tray, and then already shown: shown and brought forward each time.
    instance->request();
    ASSERT_TRUE(desktop.sync());
    EXPECT_TRUE(desktop.window("main")->visible);
    instance->request();
    ASSERT_TRUE(desktop.sync());
    // A second request while the window is already visible still focuses it again, so focus_count
    // becomes 2 and the log holds two show/focus pairs after the tray.
    EXPECT_EQ(desktop.window("main")->focus_count, 2);
    EXPECT_EQ(desktop.log(), (std::vector<std::string>{"tray", "show main", "focus main",
                                                       "show main", "focus main"}));
    // Ends the loop before joining; without the quit, join would wait forever.
    desktop.quit(0);
    loop.join();
}

TEST(RunningCopy, ACopyThatEndsTakesNoLaterStartFromItsFirstStep) {
    struct Case {
        const char* fault;
        bool keep_in_background;
        std::function<void(shell::HeadlessDesktop&)> end;
        // Empty when the way of ending has no step to check against stop_taking_requests.
        std::string first_step_after; // none: the end has no step of its own
    };
    const std::vector<Case> cases = {
        {"the tray's quit: a later start during its teardown would be dropped", true,
         [](shell::HeadlessDesktop& d) { d.choose_menu_item("quit"); },
         "disconnect_tunnel R/bin/wireguard.exe"},
        {"a close that ends the program", false,
         [](shell::HeadlessDesktop& d) { d.request_close("main"); }, ""},
    };
    for (const Case& c : cases) {
        auto world = std::make_shared<World>();
        state::Settings settings;
        // With keep_in_background off, closing the main window ends the program; the tray case
        // turns it on, so only the quit item ends it.
        settings.keep_in_background = c.keep_in_background;
        world->settings_file = settings;
        auto instance = std::make_shared<FakeInstance>(world);
        auto services = recording_services(world);
        // A connect under way: the quit tears down.
        services->tunnel.connect_since_teardown = [] { return true; };
        // The resource folder is "R", which is where the "R/bin/wireguard.exe" in the expected
        // step comes from.
        shell::HeadlessDesktop desktop("R");
        shell::Builder builder;
        app::assemble(builder, services, nullptr, instance);
        std::thread loop([&] {
            (void)app::run_application(builder, app::generate_context(TEST_ASSETS), desktop);
        });
        ASSERT_TRUE(desktop.sync()) << c.fault;
        c.end(desktop);
        EXPECT_EQ(desktop.wait_exit(), 0) << c.fault;
        loop.join();

        const auto calls = world->calls();
        // The later search starts at stop_taking_requests, so it succeeds only if the teardown
        // step comes after the claim stopped taking requests.
        const auto stopped = std::find(calls.begin(), calls.end(), "stop_taking_requests");
        ASSERT_NE(stopped, calls.end()) << c.fault;
        if (!c.first_step_after.empty()) {
            EXPECT_NE(std::find(stopped, calls.end(), c.first_step_after), calls.end())
                << c.fault << ": the claim was told only after " << c.first_step_after;
        }
        // Once stopped, deliver() reports the request as not taken.
        EXPECT_FALSE(instance->request()) << c.fault << ": an ending copy took a later start";
    }
}

} // namespace
} // namespace halvoro::testing
