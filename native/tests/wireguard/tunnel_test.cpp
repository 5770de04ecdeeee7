#include "fakes.hpp"
#include "helpers/helpers.hpp"
#include "platform/files.hpp"
#include "wireguard/config.hpp"
#include "wireguard/kill_switch.hpp"
#include "wireguard/tunnel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace halvoro::wireguard {
namespace {

using testing::Call;
using ::testing::ElementsAre;
using testing::Fixture;
using ::testing::HasSubstr;
using testing::output;
using ::testing::StartsWith;
using testing::VirtualClock;
using namespace std::chrono_literals;

const std::string SERVED = "[Interface]\r\nPrivateKey = k\r\nAddress = 10.0.0.2/32\r\n"
                           "DNS = 1.1.1.1\r\n\r\n[Peer]\r\nEndpoint = vpn.example:51820\r\n";
const std::string DIRECT_TEXT = "[Interface]\nPrivateKey = k\nAddress = 10.0.0.2/32\n"
                                "DNS = 1.1.1.1\n\n[Peer]\nEndpoint = " +
                                direct_endpoint();
const std::string RELAY_TEXT = "[Interface]\nPrivateKey = k\nAddress = 10.0.0.2/32\n"
                               "DNS = 1.1.1.1\n\nMTU = 1400\n[Peer]\nEndpoint = 127.0.0.1:58062";

const std::string SERVER(SERVER_ADDRESS);
const std::string ROUTE_ADD =
    "route.exe add " + SERVER + " mask 255.255.255.255 192.168.1.1 metric 5";
const std::string ROUTE_DELETE = "route.exe delete " + SERVER + " mask 255.255.255.255";
const std::string RELAY_START =
    "wstunnel.exe client -L udp://127.0.0.1:58062:" + std::string(RELAY_TARGET_ADDRESS) +
    ":58061?timeout_sec=0 --log-lvl WARN " + std::string(RELAY_SERVER_URL);

bool is_install(const Call& c) {
    return c.line.starts_with("wireguard.exe /installtunnelservice");
}
bool is_powershell(const Call& c, std::string_view script_head) {
    return c.line.starts_with("powershell.exe") && c.command.args.back().starts_with(script_head);
}

// A scripted machine: what each tool answers, and what the configuration file held at each
// installation.
struct Machine {
    std::string handshake = std::to_string(VirtualClock::START - 1); // "0": none yet
    std::function<bool(int check)> wg_answers = [](int) { return true; };
    std::function<std::string(int query)> service_state = [](int) { return "RUNNING"; };
    Result<platform::ProcessOutput> gateway = output("192.168.1.1\r\n");
    int kill_switch_exit = 0;
    int firewall_rules = 0; // with the kill switch's prefix

    int wg_checks = 0;
    int queries = 0;
    std::vector<std::string> installed_texts;
    std::string config_path;

    Result<platform::ProcessOutput> operator()(const Call& c) {
        if (is_install(c)) {
            installed_texts.push_back(platform::read_file(config_path).value_or("<unreadable>"));
        } else if (c.line.starts_with("sc.exe query")) {
            return output(service_state(++queries));
        } else if (c.line.starts_with("wg.exe")) {
            if (!wg_answers(++wg_checks)) {
                return output("", 1);
            }
            if (handshake == "no peer") {
                return output("i\tp\t51820\toff\n");
            }
            return output("i\tp\t51820\toff\npk\t(none)\te\t0.0.0.0/0\t" + handshake +
                          "\t10\t20\n");
        } else if (is_powershell(c, "(Get-NetRoute")) {
            return gateway;
        } else if (is_powershell(c, "Get-NetFirewallRule")) {
            firewall_rules = 0;
        } else if (is_powershell(c, "New-")) {
            firewall_rules += kill_switch_exit ? 0 : 4;
            return output("", kill_switch_exit, kill_switch_exit ? "bloqueado\n" : "");
        }
        return output("");
    }
};

struct TunnelFixture : Fixture {
    Machine machine;
    TunnelControl control{ctx};

    TunnelFixture() { machine.config_path = tunnel_config_path(ctx); }
    void script() {
        runner->answer([this](const Call& c) { return machine(c); });
    }
    Status connect(std::optional<std::string> dns = std::nullopt, bool kill_switch = false,
                   const std::string& served = SERVED) {
        script();
        return control.connect_tunnel(tools, served, dns, kill_switch);
    }
    std::vector<std::string> lines_from(std::size_t first) {
        auto all = runner->lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }
    std::size_t count(const std::string& head) {
        std::size_t n = 0;
        for (const auto& line : runner->lines()) {
            n += line.starts_with(head) ? 1 : 0;
        }
        return n;
    }
};

TEST(Connect, HandshakeWithinTheChecksGivesDirectWithoutRelayOrRoute) {
    TunnelFixture f;
    f.machine.wg_answers = [](int check) { return check >= 3; };
    ASSERT_TRUE(f.connect().has_value());

    EXPECT_EQ(f.control.current_connection_mode(), "direct");
    EXPECT_THAT(f.machine.installed_texts, ElementsAre(DIRECT_TEXT));
    EXPECT_THAT(f.runner->lines(),
                ElementsAre(StartsWith("powershell.exe -NonInteractive -NoProfile -Command "
                                       "Get-NetFirewallRule"),
                            "wireguard.exe /uninstalltunnelservice quillon",
                            "netsh.exe interface delete interface quillon",
                            "wireguard.exe /installtunnelservice " + f.machine.config_path,
                            "sc.exe query WireGuardTunnel$quillon", "wg.exe show quillon dump",
                            "wg.exe show quillon dump", "wg.exe show quillon dump",
                            "sc.exe query WireGuardTunnel$quillon"));
    EXPECT_EQ(f.clock->elapsed(), 2000ms + 500ms + 3 * 500ms);
    EXPECT_FALSE(f.control.holds_relay());
}

struct NoHandshakeCase {
    const char* name;
    std::string handshake;
    bool wg_fails;
    friend void PrintTo(const NoHandshakeCase& c, std::ostream* os) { *os << c.name; }
};

class NoHandshake : public ::testing::TestWithParam<NoHandshakeCase> {};

TEST_P(NoHandshake, FallsBackToTheRelayAndRemovesTheDirectService) {
    TunnelFixture f;
    f.machine.handshake = GetParam().handshake;
    f.machine.wg_answers = [&](int) { return !GetParam().wg_fails; };
    ASSERT_TRUE(f.connect().has_value());

    EXPECT_EQ(f.machine.wg_checks, 12);
    EXPECT_EQ(f.control.current_connection_mode(), "relay");
    EXPECT_THAT(f.machine.installed_texts, ElementsAre(DIRECT_TEXT, RELAY_TEXT));
    EXPECT_TRUE(f.control.holds_relay());

    const auto calls = f.runner->calls();
    const auto last_wg = std::find_if(calls.rbegin(), calls.rend(),
                                      [](const Call& c) { return c.line.starts_with("wg.exe"); });
    const auto from = static_cast<std::size_t>(calls.rend() - last_wg);
    EXPECT_THAT(f.lines_from(from),
                ElementsAre("wireguard.exe /uninstalltunnelservice quillon", RELAY_START,
                            StartsWith("powershell.exe -NonInteractive -NoProfile -Command "
                                       "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' | "
                                       "Sort-Object RouteMetric | Select-Object -First 1)"
                                       ".NextHop"),
                            ROUTE_ADD, "wireguard.exe /uninstalltunnelservice quillon",
                            "netsh.exe interface delete interface quillon",
                            "wireguard.exe /installtunnelservice " + f.machine.config_path,
                            "sc.exe query WireGuardTunnel$quillon",
                            "sc.exe query WireGuardTunnel$quillon"));
    const auto start =
        std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.started; });
    ASSERT_NE(start, calls.end());
    EXPECT_EQ(start->command.program, f.tools.wstunnel);
    EXPECT_EQ(start->command.args[2], "udp://127.0.0.1:58062:" + std::string(RELAY_TARGET_ADDRESS) +
                                          ":58061?timeout_sec=0");
    EXPECT_EQ((start + 1)->at - start->at, 2000ms) << "the relay settles for 2 s";
    EXPECT_EQ((start + 2)->command.program, f.sys("route.exe"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoHandshake,
                         ::testing::Values(NoHandshakeCase{"HandshakeStaysZero", "0", false},
                                           NoHandshakeCase{"WgFails", "0", true},
                                           NoHandshakeCase{"NoPeerLine", "no peer", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Connect, NoDefaultGatewayAddsNoRoute) {
    const std::vector<Result<platform::ProcessOutput>> answers = {
        output(""), output(" 0.0.0.0\r\n"), fail("no powershell (os error 2)")};
    for (const auto& gateway : answers) {
        TunnelFixture f;
        f.machine.handshake = std::string("0");
        f.machine.gateway = gateway;
        ASSERT_TRUE(f.connect().has_value());
        EXPECT_EQ(f.count("route.exe"), 0u) << (gateway ? gateway->out : gateway.error());
        EXPECT_EQ(f.control.current_connection_mode(), "relay");
    }
}

TEST(Connect, MissingRelayClientFailsAfterRemovingTheDirectService) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.tools.wstunnel = platform::join_path(f.dir, "falta.exe");
    auto result = f.connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "wstunnel no encontrado en " + quoted_path(f.tools.wstunnel) +
                                  ". Reinstala la aplicación.");
    EXPECT_EQ(f.runner->lines().back(), "wireguard.exe /uninstalltunnelservice quillon");
    EXPECT_FALSE(platform::path_exists(f.machine.config_path)) << "the direct file is deleted";
    EXPECT_EQ(f.count("route.exe"), 0u);
    EXPECT_EQ(f.control.current_connection_mode(), std::nullopt) << "the mode stays as it was";
}

TEST(Connect, RelayClientThatCannotStartIsReported) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.runner->answer_start([](const Call&) -> Result<std::unique_ptr<platform::ChildProcess>> {
        return fail("Acceso denegado. (os error 5)");
    });
    auto result = f.connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No se pudo iniciar wstunnel: Acceso denegado. (os error 5)");
    EXPECT_FALSE(f.control.holds_relay());
}

TEST(Connect, UnwritableConfigFileFallsBackAndFailsAfterStartingTheRelay) {
    TunnelFixture f;
    f.ctx.program_data_dir = platform::join_path(f.dir, "no-such-folder");
    TunnelControl control(f.ctx);
    f.script();
    auto result = control.connect_tunnel(f.tools, SERVED, std::nullopt, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("Error al guardar config: "));
    EXPECT_THAT(result.error(), HasSubstr("(os error "));
    EXPECT_EQ(f.count("wireguard.exe /installtunnelservice"), 0u);
    EXPECT_EQ(f.count("wstunnel.exe"), 1u);
    EXPECT_TRUE(control.holds_relay()) << "left for the next teardown";
}

TEST(Connect, KillSwitchFailureAfterGoodBringUpReturnsItsErrorAndKeepsTheMode) {
    for (const bool direct : {true, false}) {
        TunnelFixture f;
        f.machine.handshake = direct ? f.machine.handshake : "0";
        f.machine.kill_switch_exit = 1;
        auto result = f.connect(std::nullopt, true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "bloqueado\n");
        EXPECT_EQ(f.control.current_connection_mode(), direct ? "direct" : "relay");
    }
}

TEST(Connect, KillSwitchExceptsTheServerInBothModes) {
    for (const bool direct : {true, false}) {
        TunnelFixture f;
        f.machine.handshake = direct ? f.machine.handshake : "0";
        ASSERT_TRUE(f.connect(std::nullopt, true).has_value());
        const auto calls = f.runner->calls();
        ASSERT_TRUE(is_powershell(calls.back(), "New-"));
        EXPECT_EQ(calls.back().command.args.back(), kill_switch_creation_script(SERVER));
        EXPECT_TRUE(is_powershell(calls[calls.size() - 2], "Get-NetFirewallRule"));
    }
}

TEST(Connect, KillSwitchRulesFollowTheSettingOfEachConnect) {
    for (const bool direct : {true, false}) {
        TunnelFixture f;
        f.machine.handshake = direct ? f.machine.handshake : "0";
        ASSERT_TRUE(f.connect(std::nullopt, true).has_value());
        EXPECT_EQ(f.machine.firewall_rules, 4) << "on: the four rules";
        ASSERT_TRUE(f.connect(std::nullopt, false).has_value());
        EXPECT_EQ(f.machine.firewall_rules, 0) << "off: the earlier connect's rules are gone";
        EXPECT_EQ(f.control.current_connection_mode(), direct ? "direct" : "relay");
        ASSERT_TRUE(f.connect(std::nullopt, true).has_value());
        EXPECT_EQ(f.machine.firewall_rules, 4) << "on again: one set, not two";
    }
}

TEST(Connect, CustomDnsRewritesBothTextsAndAControlCharacterIsRefusedBeforeAnything) {
    TunnelFixture f;
    f.machine.handshake = "0";
    ASSERT_TRUE(f.connect("10.1.1.1").has_value());
    ASSERT_EQ(f.machine.installed_texts.size(), 2u);
    EXPECT_THAT(f.machine.installed_texts[0], HasSubstr("\nDNS = 10.1.1.1\n"));
    EXPECT_THAT(f.machine.installed_texts[1], HasSubstr("\nDNS = 10.1.1.1\n"));

    TunnelFixture g;
    auto result = g.connect("1.1.1.1\nPostUp = cmd.exe");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CUSTOM_DNS_CONTROL_CHARACTERS);
    EXPECT_TRUE(g.runner->calls().empty());
    EXPECT_FALSE(platform::path_exists(g.machine.config_path));
}

TEST(Connect, EmptyServedTextIsWrittenEmptyInBothAttempts) {
    TunnelFixture f;
    f.machine.handshake = "0";
    ASSERT_TRUE(f.connect(std::nullopt, false, "").has_value());
    EXPECT_THAT(f.machine.installed_texts, ElementsAre("", ""));
}

TEST(Connect, SecondRelayFallbackStopsTheEarlierRelayFirst) {
    TunnelFixture f;
    f.machine.handshake = "0";
    ASSERT_TRUE(f.connect().has_value());
    const std::size_t before = f.runner->calls().size();
    ASSERT_TRUE(f.connect().has_value());
    const auto after = f.lines_from(before);
    const auto stop = std::find(after.begin(), after.end(), "terminate");
    const auto start = std::find(after.begin(), after.end(), RELAY_START);
    ASSERT_NE(stop, after.end());
    EXPECT_EQ(*(stop + 1), "wait");
    EXPECT_LT(stop, start);
}

TEST(Connect, WorstCaseTakesAboutTwoMinutesOfVirtualTime) {
    TunnelFixture f;
    // The direct service runs only at the retry's last poll, no handshake follows, and the
    // relay service never starts.
    f.machine.handshake = "0";
    f.machine.service_state = [](int query) { return query == 100 ? "RUNNING" : ""; };
    auto result = f.connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "WireGuard instalado pero el servicio no arrancó. Puede que el "
                              "sistema bloquee el driver.");
    EXPECT_EQ(f.clock->elapsed(), 58300ms + 6000ms + 2000ms + 58300ms);
    EXPECT_TRUE(f.control.holds_relay());
    EXPECT_EQ(f.control.current_connection_mode(), std::nullopt);
}

TEST(Teardown, RunsAllFiveStepsInOrderWhateverFails) {
    for (const bool tools_fail : {false, true}) {
        TunnelFixture f;
        f.machine.handshake = "0";
        ASSERT_TRUE(f.connect().has_value());
        ASSERT_TRUE(platform::path_exists(f.machine.config_path));
        const std::size_t before = f.runner->calls().size();
        if (tools_fail) {
            f.runner->answer([](const Call&) -> Result<platform::ProcessOutput> {
                return fail("falla (os error 5)");
            });
        }
        f.control.disconnect_tunnel(f.tools.wireguard);
        EXPECT_THAT(f.lines_from(before),
                    ElementsAre(StartsWith("powershell.exe -NonInteractive -NoProfile -Command "
                                           "Get-NetFirewallRule"),
                                "wireguard.exe /uninstalltunnelservice quillon", "terminate",
                                "wait", ROUTE_DELETE));
        EXPECT_FALSE(platform::path_exists(f.machine.config_path));
        EXPECT_FALSE(f.control.holds_relay());
        f.script();
        EXPECT_EQ(f.control.current_connection_mode(), std::nullopt);
    }
}

TEST(Teardown, WithNothingSetUpStillRemovesRulesServiceAndRoute) {
    TunnelFixture f;
    f.script();
    f.control.disconnect_tunnel(f.tools.wireguard);
    EXPECT_THAT(f.runner->lines(),
                ElementsAre(StartsWith("powershell.exe"),
                            "wireguard.exe /uninstalltunnelservice quillon", ROUTE_DELETE));
    EXPECT_EQ(f.runner->calls().back().command.program, f.sys("route.exe"));
}

TEST(Overlap, ConnectDuringABringUpWaitsAndReturnsItsOutcome) {
    TunnelFixture f;
    f.clock->gate([](std::size_t n, auto) { return n == 1; });
    f.script();
    Status first, second;
    std::thread a([&] { first = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    f.clock->wait_until_blocked();
    std::thread b([&] { second = f.control.connect_tunnel(f.tools, SERVED, "9.9.9.9", true); });
    while (f.control.connects_waiting() == 0) {
        std::this_thread::yield();
    }
    // Queries take no tunnel lock: they answer while the bring-up holds it.
    EXPECT_EQ(f.control.current_connection_mode(), std::nullopt);
    EXPECT_TRUE(f.control.connection_status(f.tools.wg).connected);
    f.clock->release();
    a.join();
    b.join();
    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(second.has_value());
    EXPECT_EQ(f.count("wireguard.exe /installtunnelservice"), 1u) << "one bring-up only";
    EXPECT_EQ(f.count("powershell.exe -NonInteractive -NoProfile -Command New-"), 0u)
        << "the joined connect's kill switch is not applied";
}

TEST(Overlap, TeardownInterruptsABringUpAtItsNextPauseThenTearsDown) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.clock->gate([](std::size_t n, auto) { return n == 6; }); // the handshake wait
    f.script();
    Status first, joined;
    std::thread a([&] { first = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    f.clock->wait_until_blocked();
    std::thread b([&] { joined = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    while (f.control.connects_waiting() == 0) {
        std::this_thread::yield();
    }
    const std::size_t before = f.runner->calls().size();
    f.control.disconnect_tunnel(f.tools.wireguard);
    a.join();
    b.join();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "Conexión cancelada");
    EXPECT_EQ(joined, first);
    EXPECT_THAT(f.lines_from(before),
                ElementsAre(StartsWith("powershell.exe"),
                            "wireguard.exe /uninstalltunnelservice quillon", ROUTE_DELETE))
        << "no relay fallback after the interruption, then the teardown";
}

TEST(Overlap, TeardownDuringTheRelaySettleEndsTheHeldRelay) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.clock->gate([](std::size_t, std::chrono::milliseconds d) { return d == 2000ms; });
    f.script();
    Status first;
    std::thread a([&] { first = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    f.clock->wait_until_blocked();
    EXPECT_TRUE(f.control.holds_relay()) << "a running relay is always held";
    f.control.disconnect_tunnel(f.tools.wireguard);
    a.join();
    EXPECT_EQ(first.error(), "Conexión cancelada");
    EXPECT_FALSE(f.control.holds_relay());
    EXPECT_EQ(f.count("terminate"), 1u);
    EXPECT_EQ(f.count("route.exe add"), 0u);
}

TEST(Overlap, ConnectAskedForBeforeATeardownIsCancelledWithoutRunningAnything) {
    TunnelFixture f;
    f.script();
    EXPECT_FALSE(f.control.connect_since_teardown());
    const auto asked = f.control.begin_connect(); // its configuration still downloads
    EXPECT_TRUE(f.control.connect_since_teardown());
    f.control.disconnect_tunnel(f.tools.wireguard);
    EXPECT_FALSE(f.control.is_current(asked));
    EXPECT_FALSE(f.control.connect_since_teardown());
    const std::size_t before = f.runner->calls().size();

    const Status late = f.control.connect_tunnel(asked, f.tools, SERVED, std::nullopt, true);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "Conexión cancelada");
    EXPECT_EQ(f.runner->calls().size(), before) << "no tool runs";

    const auto next = f.control.begin_connect();
    EXPECT_TRUE(f.control.connect_tunnel(next, f.tools, SERVED, std::nullopt, false).has_value());
    EXPECT_TRUE(f.control.is_current(next));
}

TEST(Overlap, ConnectAfterATeardownBringsUpAgain) {
    TunnelFixture f;
    ASSERT_TRUE(f.connect().has_value());
    f.control.disconnect_tunnel(f.tools.wireguard);
    ASSERT_TRUE(f.connect().has_value()) << "a cancelled bring-up leaves no stop behind";
    EXPECT_EQ(f.control.current_connection_mode(), "direct");
}

// The relay client through the real process facility: a stand-in that waits until it is
// ended, terminated with exit code 1 and waited for by the teardown.
class RecordingChild final : public platform::ChildProcess {
public:
    RecordingChild(std::unique_ptr<platform::ChildProcess> child,
                   std::shared_ptr<testing::ScriptedRunner> log)
        : child_(std::move(child)), log_(std::move(log)) {}
    Status terminate() override {
        auto done = child_->terminate();
        log_->log(done ? "terminate ok" : "terminate " + done.error());
        return done;
    }
    Result<std::int32_t> wait() override {
        auto code = child_->wait();
        log_->log(code ? "wait " + std::to_string(*code) : "wait " + code.error());
        return code;
    }

private:
    std::unique_ptr<platform::ChildProcess> child_;
    std::shared_ptr<testing::ScriptedRunner> log_;
};

TEST(RealRelay, StandInRelayIsStartedHeldAndEndedWithCode1) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.tools.wstunnel = halvoro::testing::helper_path("halvoro_test_relay");
    f.runner->answer_start([&](const Call& c) -> Result<std::unique_ptr<platform::ChildProcess>> {
        auto child = platform::system_process_runner()->start(c.command);
        if (!child) {
            return fail(child.error());
        }
        return std::unique_ptr<platform::ChildProcess>(
            std::make_unique<RecordingChild>(std::move(*child), f.runner));
    });
    ASSERT_TRUE(f.connect().has_value());
    ASSERT_TRUE(f.control.holds_relay());
    f.control.disconnect_tunnel(f.tools.wireguard);
    EXPECT_EQ(f.count("terminate ok"), 1u);
    EXPECT_EQ(f.count("wait 1"), 1u) << ::testing::PrintToString(f.runner->lines());
    EXPECT_FALSE(f.control.holds_relay());
}

} // namespace
} // namespace halvoro::wireguard
