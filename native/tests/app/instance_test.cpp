// The one running copy at start-up: what a claim's outcome makes of the start, and a later
// start's request to show the window.

#include "app/start.hpp"
#include "harness.hpp"
#include "platform/files.hpp"
#include "state/settings.hpp"

#include <gtest/gtest.h>

namespace halvoro::testing {
namespace {

class FakeInstance final : public platform::SingleInstance {
public:
    explicit FakeInstance(std::shared_ptr<World> world) : world_(std::move(world)) {}
    void on_show_request(std::function<void()> handler) override {
        calls_when_set = world_->calls();
        listening_ = true;
        SingleInstance::on_show_request(std::move(handler));
    }
    // A request as the claim's own thread hands it over.
    void request() { deliver(); }
    bool listening() const { return listening_; }

    std::vector<std::string> calls_when_set;

private:
    std::shared_ptr<World> world_;
    bool listening_ = false;
};

TEST(RunningCopy, WhatTheClaimMakesOfTheStart) {
    enum class Start { first, ends, unguarded };
    struct Case {
        const char* fault;
        std::function<Result<platform::InstanceClaim>()> claim;
        Start start;
    };
    const auto another = [](bool asked) {
        return [asked]() -> Result<platform::InstanceClaim> {
            platform::InstanceClaim claim;
            claim.asked = asked;
            return claim;
        };
    };
    const std::vector<Case> cases = {
        {"the first copy",
         [] {
             platform::InstanceClaim claim;
             claim.first = std::make_unique<FakeInstance>(std::make_shared<World>());
             return Result<platform::InstanceClaim>(std::move(claim));
         },
         Start::first},
        {"another copy took the request", another(true), Start::ends},
        {"another copy is ending and was not reached", another(false), Start::ends},
        {"no claim can be made: runs as before rather than not at all",
         []() -> Result<platform::InstanceClaim> {
             return fail("Permission denied (os error 13)");
         },
         Start::unguarded},
    };
    for (const Case& c : cases) {
        std::string identifier;
        std::string folder;
        const auto outcome =
            app::claim_running_copy([&](std::string_view id, const std::string& f) {
                identifier = id;
                folder = f;
                return c.claim();
            });
        EXPECT_EQ(identifier, "com.halvoro.app") << c.fault;
        EXPECT_EQ(folder, platform::parent_path(state::settings_path())) << c.fault;
        switch (c.start) {
        case Start::first:
            EXPECT_TRUE(outcome && *outcome) << c.fault;
            break;
        case Start::ends:
            EXPECT_FALSE(outcome) << c.fault;
            break;
        case Start::unguarded:
            EXPECT_TRUE(outcome && !*outcome) << c.fault;
            break;
        }
    }
}

TEST(RunningCopy, ALaterStartShowsAndFocusesTheWindowOnceSetupHasRun) {
    auto world = std::make_shared<World>();
    auto instance = std::make_shared<FakeInstance>(world);
    shell::HeadlessDesktop desktop;
    shell::Builder builder;
    app::assemble(builder, recording_services(world), nullptr, instance);
    std::thread loop(
        [&] { (void)app::run_application(builder, app::generate_context(TEST_ASSETS), desktop); });
    ASSERT_TRUE(desktop.sync());

    // Listening only once the tray and the window's handlers exist: a request that came
    // earlier waits in the claim until then.
    ASSERT_TRUE(instance->listening());
    EXPECT_EQ(instance->calls_when_set.back(), "load_settings");
    EXPECT_FALSE(desktop.window("main")->visible);

    // Hidden in the tray, and then already shown: shown and brought forward each time.
    instance->request();
    ASSERT_TRUE(desktop.sync());
    EXPECT_TRUE(desktop.window("main")->visible);
    instance->request();
    ASSERT_TRUE(desktop.sync());
    EXPECT_EQ(desktop.window("main")->focus_count, 2);
    EXPECT_EQ(desktop.log(), (std::vector<std::string>{"tray", "show main", "focus main",
                                                       "show main", "focus main"}));
    desktop.quit(0);
    loop.join();
}

} // namespace
} // namespace halvoro::testing
