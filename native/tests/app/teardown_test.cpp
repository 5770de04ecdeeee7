// The teardowns against connects under way, with the real tunnel control over a simulated
// machine: whatever a connect had done or was about to do, nothing of it stays.

#include "harness.hpp"
#include "wireguard/fakes.hpp"
#include "wireguard/tunnel.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace halvoro::testing {
namespace {

using wireguard::testing::Call;
using wireguard::testing::output;

// What a connect can leave on the machine, kept by the tools' stand-ins.
class Machine {
public:
    // Tracks what the tunnel control leaves behind by matching each command line. Installing and
    // uninstalling the service and adding and deleting the route flip their flags. A script
    // starting with New- sets the firewall rules, and one starting with Get-NetFirewallRule clears
    // them. Queries answer from that state, and every other command succeeds with empty output.
    Result<platform::ProcessOutput> run(const Call& c) {
        std::lock_guard lock(m_);
        const auto& line = c.line;
        // The script is taken from the command's last argument; with no arguments it is empty and
        // matches no script branch.
        const std::string script = c.command.args.empty() ? "" : c.command.args.back();
        if (line.starts_with("wireguard.exe /installtunnelservice")) {
            service_ = true;
        } else if (line.starts_with("wireguard.exe /uninstalltunnelservice")) {
            service_ = false;
        } else if (line.starts_with("sc.exe query")) {
            // The service reports running only while it is installed, so a bring-up sees its
            // service start.
            return output(service_ ? "STATE : 4 RUNNING" : "STATE : 1 STOPPED");
        } else if (line.starts_with("wg.exe")) {
            // A peer that never answers: the connect goes on to the relay.
            return output("i\tp\t51820\toff\npk\t(none)\te\t0.0.0.0/0\t0\t0\t0\n");
        } else if (line.starts_with("route.exe add")) {
            route_ = true;
        } else if (line.starts_with("route.exe delete")) {
            route_ = false;
        } else if (line.starts_with("powershell.exe") && script.starts_with("(Get-NetRoute")) {
            // A fixed default gateway answers the route lookup.
            return output("192.168.1.1\r\n");
        } else if (line.starts_with("powershell.exe") && script.starts_with("New-")) {
            rules_ = true;
        } else if (line.starts_with("powershell.exe") &&
                   script.starts_with("Get-NetFirewallRule")) {
            rules_ = false;
        }
        return output("");
    }

    // Stands in for a started relay. Terminating it takes one off the machine's relay count, and
    // wait reports exit code 1 at once.
    class Relay final : public platform::ChildProcess {
    public:
        explicit Relay(Machine& machine) : machine_(machine) {}
        Status terminate() override {
            std::lock_guard lock(machine_.m_);
            --machine_.relays_;
            return ok();
        }
        Result<std::int32_t> wait() override { return 1; }

    private:
        Machine& machine_;
    };

    // Each start counts one more relay, whatever the command.
    Result<std::unique_ptr<platform::ChildProcess>> start(const Call&) {
        std::lock_guard lock(m_);
        ++relays_;
        return std::unique_ptr<platform::ChildProcess>(std::make_unique<Relay>(*this));
    }

    // True once the service, the route and exactly one relay are in place, which is the moment the
    // bring-up is held.
    bool relay_tunnel_up() {
        std::lock_guard lock(m_);
        return service_ && route_ && relays_ == 1;
    }
    // What is left, as one line: "" when the machine is clean.
    std::string left() {
        std::lock_guard lock(m_);
        std::string out;
        out += service_ ? "service " : "";
        out += route_ ? "route " : "";
        out += rules_ ? "rules " : "";
        // The count is shown whenever it is not zero, so more terminations than starts would show
        // as well.
        out += relays_ != 0 ? std::to_string(relays_) + " relays " : "";
        return out;
    }

private:
    // One mutex guards all four fields, because tool calls, relay terminations and the test's
    // checks may come from different threads.
    std::mutex m_;
    bool service_ = false;
    bool route_ = false;
    bool rules_ = false;
    int relays_ = 0;
};

// How the connect is torn down, and in which of two phases it is caught: inside the config
// download, or partway through the bring-up.
enum class Teardown { disconnect, prepare_update, tray_disconnect, sign_out, quit };
enum class Phase { downloading, bringing_up };

struct Case {
    const char* name;
    Teardown teardown;
    Phase phase;
    // Whether the connect starts from the tray menu, which gives no reply to check, or from a page
    // call.
    bool tray_connect;
};

class TeardownDuringConnect : public ::testing::TestWithParam<Case> {};

// A connect is held in the chosen phase and then torn down. Nothing may remain when the teardown
// answers. Once everything held is let go, no tool may run and no tunnel may come up.
TEST_P(TeardownDuringConnect, LeavesNothingBehindAndNoTunnelComesUpAfter) {
    const Case& c = GetParam();
    wireguard::testing::Fixture tools;
    Machine machine;
    tools.runner->answer([&](const Call& call) { return machine.run(call); });
    tools.runner->answer_start([&](const Call& call) { return machine.start(call); });
    // The bring-up is held at its first pause once the relay tunnel is up: service, route
    // and relay in place, the kill switch still to come.
    std::atomic<bool> held{false};
    // Consulted at each clock pause. It holds only in the bringing_up phase, only after the relay
    // tunnel is up, and only once, because exchange returns true to every later call.
    tools.clock->gate([&](std::size_t, std::chrono::milliseconds) {
        return c.phase == Phase::bringing_up && machine.relay_tunnel_up() && !held.exchange(true);
    });
    // While downloading, the gate stays shut so fetch_config blocks inside the download. For
    // bringing_up it is opened first so the download passes straight through.
    Gate download;
    if (c.phase == Phase::bringing_up) {
        download.open();
    }

    auto world = std::make_shared<World>();
    Harness h(world, [&](app::Services& s) {
        app::wire_tunnel_control(s.tunnel, std::make_shared<wireguard::TunnelControl>(tools.ctx));
        // The fake fetch first passes the gate. If a sign-out for this cookie happened meanwhile,
        // it then answers as an expired session.
        s.api.fetch_config = [&](const app::HttpClientHandle&, const std::string&,
                                 const std::string&,
                                 const std::string& cookie) -> Result<std::string> {
            download.pass();
            // As the service answers a session signed out while the download ran.
            if (world->called("sign_out " + cookie)) {
                return fail(api::session_expired_error());
            }
            return std::string("[Interface]\nAddress = 10.0.0.2/32\n\n[Peer]\nEndpoint = x:1\n");
        };
    });
    // The kill switch is on, so the bring-up still has firewall rules to add after the relay
    // tunnel is up.
    h.state().write([&](auto& f) {
        f.user = state::UserInfo{"u7", "ana", "user"};
        f.cookie = "sid=ana";
        f.tool_paths = tools.tools;
        f.settings.kill_switch = true;
    });

    // Only a page connect has an id whose reply can be checked; a tray connect leaves this empty.
    std::optional<int> connect;
    if (c.tray_connect) {
        h.desktop.choose_menu_item("connect");
    } else {
        connect = h.send("cmd_connect");
    }
    // Waits until the connect is held at the chosen point before tearing down.
    if (c.phase == Phase::downloading) {
        ASSERT_TRUE(download.wait_arrived(1));
    } else {
        tools.clock->wait_until_blocked();
    }

    switch (c.teardown) {
    case Teardown::disconnect:
        EXPECT_EQ(h.error_of(h.call("cmd_disconnect")), "<ok>");
        break;
    case Teardown::prepare_update:
        EXPECT_EQ(h.error_of(h.call("cmd_prepare_update")), "<ok>");
        break;
    case Teardown::tray_disconnect:
        h.desktop.choose_menu_item("disconnect");
        ASSERT_TRUE(h.desktop.sync());
        break;
    case Teardown::sign_out:
        EXPECT_EQ(h.error_of(h.call("cmd_logout")), "<ok>");
        break;
    case Teardown::quit:
        h.desktop.choose_menu_item("quit");
        ASSERT_EQ(h.desktop.wait_exit(), 0);
        break;
    }
    // The number of tool runs when the teardown answered; any later run would mean the connect
    // went on.
    const std::size_t answered = tools.runner->calls().size();
    EXPECT_EQ(machine.left(), "") << "when the teardown answered";

    // Whatever the teardown left held goes on now, so a connect it failed to cancel shows.
    tools.clock->release();
    download.open();
    // After quit the loop has ended, so the page connect's reply is not read. Otherwise it must be
    // the cancellation error.
    if (connect && c.teardown != Teardown::quit) {
        EXPECT_EQ(h.error_of(h.reply(*connect)), "[WG] Conexión cancelada");
    }
    // Lets every spawned task finish before the final checks, so a connect that carried on would
    // show here.
    h.builder.wait_for_tasks();
    EXPECT_EQ(machine.left(), "");
    EXPECT_EQ(tools.runner->calls().size(), answered) << "no tool runs after the teardown";
    EXPECT_FALSE(h.state().read([](const auto& f) { return f.connected; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeardownDuringConnect,
    ::testing::Values(
        Case{"DisconnectWhileDownloading", Teardown::disconnect, Phase::downloading, false},
        Case{"DisconnectWhileBringingUp", Teardown::disconnect, Phase::bringing_up, false},
        Case{"UpdatePreparationWhileDownloading", Teardown::prepare_update, Phase::downloading,
             false},
        Case{"TrayDisconnectWhileDownloading", Teardown::tray_disconnect, Phase::downloading, true},
        Case{"TrayDisconnectWhileBringingUp", Teardown::tray_disconnect, Phase::bringing_up, true},
        Case{"SignOutWhileDownloading", Teardown::sign_out, Phase::downloading, false},
        Case{"SignOutWhileBringingUp", Teardown::sign_out, Phase::bringing_up, false},
        Case{"QuitWhileDownloading", Teardown::quit, Phase::downloading, true},
        Case{"QuitWhileBringingUp", Teardown::quit, Phase::bringing_up, true},
        Case{"QuitWhilePageConnectDownloads", Teardown::quit, Phase::downloading, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A connect that failed after starting the relay leaves it and the route for the next
// teardown; sign-out and quit are that teardown although `connected` never became true.
TEST(TeardownAfterFailedConnect, SignOutAndQuitRemoveWhatItLeft) {
    // Runs once ending in sign-out and once in quit, each with a fresh fixture, machine and
    // harness.
    for (const bool quit : {false, true}) {
        wireguard::testing::Fixture tools;
        Machine machine;
        tools.runner->answer([&](const Call& call) {
            // The relay's tunnel service never starts.
            if (call.line.starts_with("sc.exe query")) {
                return Result<platform::ProcessOutput>(output(""));
            }
            return machine.run(call);
        });
        tools.runner->answer_start([&](const Call& call) { return machine.start(call); });
        Harness h({}, [&](app::Services& s) {
            app::wire_tunnel_control(s.tunnel,
                                     std::make_shared<wireguard::TunnelControl>(tools.ctx));
        });
        h.state().write([&](auto& f) {
            f.user = state::UserInfo{"u7", "ana", "user"};
            f.cookie = "sid=ana";
            f.tool_paths = tools.tools;
        });
        // No kill switch is set here, so what remains is the service, the route and the relay.
        EXPECT_NE(h.error_of(h.call("cmd_connect")), "<ok>");
        ASSERT_NE(machine.left(), "") << "the failed connect leaves its relay and route";
        if (quit) {
            h.desktop.choose_menu_item("quit");
            ASSERT_EQ(h.desktop.wait_exit(), 0);
        } else {
            EXPECT_EQ(h.error_of(h.call("cmd_logout")), "<ok>");
        }
        EXPECT_EQ(machine.left(), "") << (quit ? "quit" : "sign-out");
    }
}

} // namespace
} // namespace halvoro::testing
