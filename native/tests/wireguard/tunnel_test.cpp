/*
 * Drives TunnelControl through connect, fallback and teardown against a scripted Machine that
 * answers every tool the control runs and keeps the state those calls change: host routes, the
 * firewall rule count and the configuration text seen at each installation. A connect tries a
 * direct tunnel first; when no handshake follows, it removes the direct service, starts the
 * wstunnel relay client, adds a host route to the server and installs the relay configuration.
 * Most tests run on the virtual clock and check exact command order. The real-clock and RealRelay
 * tests use real pauses, child processes and the system process table to check interruption and
 * the cleanup of relay clients left by earlier runs.
 */
#include "fakes.hpp"
#include "helpers/helpers.hpp"
#include "platform/files.hpp"
#include "platform/foreign_process.hpp"
#include "wireguard/config.hpp"
#include "wireguard/kill_switch.hpp"
#include "wireguard/tunnel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace halvoro::wireguard {
namespace {

using testing::Call;
using ::testing::ElementsAre;
using testing::eventually;
using testing::Fixture;
using ::testing::HasSubstr;
using testing::output;
using ::testing::StartsWith;
using testing::VirtualClock;
using namespace std::chrono_literals;

// Served text has CRLF endings; DIRECT_TEXT shows the direct attempt installs it with LF endings
// and the endpoint replaced by direct_endpoint(), and RELAY_TEXT shows the relay attempt adds MTU
// = 1400 and points the peer at local port 58062.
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
// Every PowerShell call shares program and flags, so the script is told apart by the opening words
// of its last argument.
bool is_powershell(const Call& c, std::string_view script_head) {
    return c.line.starts_with("powershell.exe") && c.command.args.back().starts_with(script_head);
}

// A scripted machine: what each tool answers, and what the configuration file held at each
// installation.
struct Machine {
    // A recent handshake makes the direct attempt succeed by default; tests also use "no peer" for
    // a dump without a peer line.
    std::string handshake = std::to_string(VirtualClock::START - 1); // "0": none yet
    // Called with the 1-based count of wg runs; false makes that run exit 1.
    std::function<bool(int check)> wg_answers = [](int) { return true; };
    // Called with the 1-based count of sc queries; the returned text is what the control reads as
    // the service state.
    std::function<std::string(int query)> service_state = [](int) { return "RUNNING"; };
    // Answer to the default-route query, whose gateway the relay's host route goes through.
    Result<platform::ProcessOutput> gateway = output("192.168.1.1\r\n");
    int kill_switch_exit = 0;
    // Nonzero makes the installation exit with that code and an access-denied message.
    int install_exit = 0;
    int firewall_rules = 0;               // with the kill switch's prefix
    std::vector<std::string> host_routes; // the gateways of the routes to the server

    // Filled in as calls arrive, for the tests to inspect afterwards.
    int wg_checks = 0;
    int queries = 0;
    std::vector<std::string> installed_texts;
    // Set by TunnelFixture so each installation can read the file the control wrote.
    std::string config_path;

    // Dispatches on the start of the command line; unmatched calls, and route and rule calls that
    // succeed, answer empty output with exit 0.
    Result<platform::ProcessOutput> operator()(const Call& c) {
        if (is_install(c)) {
            // Read at installation time, so each element shows exactly what that attempt
            // installed.
            installed_texts.push_back(platform::read_file(config_path).value_or("<unreadable>"));
            return output("", install_exit, install_exit ? "Error: Access is denied.\r\n" : "");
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
        } else if (c.line.starts_with("route.exe add")) {
            // args are add, destination, mask, netmask, gateway, so index 4 is the gateway; a
            // second route through the same gateway fails with an already-exists message.
            const std::string& via = c.command.args.at(4);
            if (std::find(host_routes.begin(), host_routes.end(), via) != host_routes.end()) {
                return output("The route addition failed: The object already exists.\r\n", 1);
            }
            host_routes.push_back(via);
        } else if (c.line.starts_with("route.exe delete")) {
            // Deletion removes all routes to the server at once and fails when there are none.
            if (host_routes.empty()) {
                return output("The route deletion failed: Element not found.\r\n", 1);
            }
            host_routes.clear();
        } else if (is_powershell(c, "(Get-NetRoute")) {
            return gateway;
        } else if (is_powershell(c, "Get-NetFirewallRule")) {
            // The removal script resets the count, so it shows whether rules from an earlier
            // connect survived.
            firewall_rules = 0;
        } else if (is_powershell(c, "New-")) {
            // A successful creation adds four rules; a failing one adds none and writes
            // "bloqueado" to stderr, which the connect returns as its error.
            firewall_rules += kill_switch_exit ? 0 : 4;
            return output("", kill_switch_exit, kill_switch_exit ? "bloqueado\n" : "");
        }
        return output("");
    }
};

struct TunnelFixture : Fixture {
    Machine machine;
    TunnelControl control{ctx};

    // config_path must be known before any installation reaches the Machine, since installations
    // read it.
    TunnelFixture() { machine.config_path = tunnel_config_path(ctx); }
    // Routes every call to the Machine; calling it again restores the Machine after a test
    // replaced the answer.
    void script() {
        runner->answer([this](const Call& c) { return machine(c); });
    }
    // Scripts the Machine on each call, so a connect after a replaced answer still reaches it.
    Status connect(std::optional<std::string> dns = std::nullopt, bool kill_switch = false,
                   const std::string& served = SERVED) {
        script();
        return control.connect_tunnel(tools, served, dns, kill_switch);
    }
    // Lines logged from index first on; a first past the end gives an empty list instead of an
    // invalid range.
    std::vector<std::string> lines_from(std::size_t first) {
        auto all = runner->lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }
    // Counts lines starting with head, for calls whose exact position does not matter.
    std::size_t count(const std::string& head) {
        std::size_t n = 0;
        for (const auto& line : runner->lines()) {
            n += line.starts_with(head) ? 1 : 0;
        }
        return n;
    }
};

// wg fails on its first two runs and reports the handshake on the third, so the direct attempt
// succeeds within its checks.
TEST(Connect, HandshakeWithinTheChecksGivesDirectWithoutRelayOrRoute) {
    TunnelFixture f;
    f.machine.wg_answers = [](int check) { return check >= 3; };
    ASSERT_TRUE(f.connect().has_value());

    EXPECT_EQ(f.control.current_connection_mode(), "direct");
    EXPECT_THAT(f.machine.installed_texts, ElementsAre(DIRECT_TEXT));
    // Direct path: remove kill-switch rules, delete the host route, uninstall and delete the
    // interface of any earlier tunnel, install, query the service, run wg until a handshake, then
    // query once more.
    EXPECT_THAT(f.runner->lines(),
                ElementsAre(StartsWith("powershell.exe -NonInteractive -NoProfile -Command "
                                       "Get-NetFirewallRule"),
                            ROUTE_DELETE, "wireguard.exe /uninstalltunnelservice quillon",
                            "netsh.exe interface delete interface quillon",
                            "wireguard.exe /installtunnelservice " + f.machine.config_path,
                            "sc.exe query WireGuardTunnel$quillon", "wg.exe show quillon dump",
                            "wg.exe show quillon dump", "wg.exe show quillon dump",
                            "sc.exe query WireGuardTunnel$quillon"));
    // The exact virtual time pins every pause of the direct path; a changed pause or an extra wg
    // check shows here.
    EXPECT_EQ(f.clock->elapsed(), 2000ms + 500ms + 3 * 500ms);
    EXPECT_FALSE(f.control.holds_relay());
}

// handshake goes to the Machine's field; wg_fails makes every wg run exit 1.
struct NoHandshakeCase {
    const char* name;
    std::string handshake;
    bool wg_fails;
    friend void PrintTo(const NoHandshakeCase& c, std::ostream* os) { *os << c.name; }
};

class NoHandshake : public ::testing::TestWithParam<NoHandshakeCase> {};

// Each of three ways of getting no handshake must exhaust the checks, then fall back and leave
// only the relay's service.
TEST_P(NoHandshake, FallsBackToTheRelayAndRemovesTheDirectService) {
    TunnelFixture f;
    f.machine.handshake = GetParam().handshake;
    f.machine.wg_answers = [&](int) { return !GetParam().wg_fails; };
    ASSERT_TRUE(f.connect().has_value());

    // Twelve wg runs is the direct attempt's full check budget before it gives up.
    EXPECT_EQ(f.machine.wg_checks, 12);
    EXPECT_EQ(f.control.current_connection_mode(), "relay");
    EXPECT_THAT(f.machine.installed_texts, ElementsAre(DIRECT_TEXT, RELAY_TEXT));
    EXPECT_TRUE(f.control.holds_relay());

    // The relay path is checked from the last wg run on: remove the direct service, start the
    // client, ask for the gateway, add the route, then reinstall with the relay text.
    const auto calls = f.runner->calls();
    const auto last_wg = std::find_if(calls.rbegin(), calls.rend(),
                                      [](const Call& c) { return c.line.starts_with("wg.exe"); });
    // rend() - last_wg is the index just past the last wg call.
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
    // The relay client is found as the first call started as a child instead of run to completion.
    const auto start =
        std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.started; });
    ASSERT_NE(start, calls.end());
    EXPECT_EQ(start->command.program, f.tools.wstunnel);
    EXPECT_EQ(start->command.args[2], "udp://127.0.0.1:58062:" + std::string(RELAY_TARGET_ADDRESS) +
                                          ":58061?timeout_sec=0");
    // (start + 1) is the gateway query, so the 2 s settle lies between starting the client and
    // adding the route; (start + 2) shows route.exe runs by full system path.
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
        EXPECT_EQ(f.count("route.exe add"), 0u) << (gateway ? gateway->out : gateway.error());
        EXPECT_EQ(f.control.current_connection_mode(), "relay");
    }
}

// wstunnel's existence is checked after the direct service is removed, so the direct file is
// already gone when the error returns, no route is added and no mode is set.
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
    EXPECT_EQ(f.count("route.exe add"), 0u);
    EXPECT_EQ(f.control.current_connection_mode(), std::nullopt) << "the mode stays as it was";
}

// A start failure gets the relay's prefix, and no client is held afterwards.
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

// program_data_dir points at a missing folder, so both config writes fail; the relay client starts
// before its file is written and is still held afterwards.
TEST(Connect, UnwritableConfigFileFallsBackAndFailsAfterStartingTheRelay) {
    TunnelFixture f;
    f.ctx.program_data_dir = platform::join_path(f.dir, "no-such-folder");
    TunnelControl control(f.ctx);
    f.script();
    auto result = control.connect_tunnel(f.tools, SERVED, std::nullopt, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("Error al guardar config: "));
    EXPECT_THAT(result.error(), HasSubstr("(os error "));
    // Neither attempt reaches an installation.
    EXPECT_EQ(f.count("wireguard.exe /installtunnelservice"), 0u);
    EXPECT_EQ(f.count("wstunnel.exe"), 1u);
    EXPECT_TRUE(control.holds_relay()) << "left for the next teardown";
}

// With the tunnel up in either mode, a failing kill switch returns its stderr as the error but
// leaves the mode set.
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

// The creation script is built for the server address and runs last, right after the removal
// script, in both modes.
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

// Each connect first removes rules, so turning the switch off clears the earlier ones and turning
// it on again leaves four, not eight.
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

// The DNS override replaces the DNS line of both the direct and relay texts; a value holding a
// newline is refused before any tool runs or file is written.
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

// Empty served text gains no endpoint, MTU or DNS line in either attempt.
TEST(Connect, EmptyServedTextIsWrittenEmptyInBothAttempts) {
    TunnelFixture f;
    f.machine.handshake = "0";
    ASSERT_TRUE(f.connect(std::nullopt, false, "").has_value());
    EXPECT_THAT(f.machine.installed_texts, ElementsAre("", ""));
}

// The second fallback ends the first client, terminate then wait, before starting its own.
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

// earlier_direct picks the mode of the first connect, direct that of the second.
struct ReplaceCase {
    const char* name;
    bool earlier_direct;
    bool direct;
    friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectWhileUp : public ::testing::TestWithParam<ReplaceCase> {};

// The second connect must leave nothing of the first: no earlier client or route, no kill-switch
// rules, and a route only through the new gateway when it falls back again.
TEST_P(ConnectWhileUp, ReplacesTheEarlierTunnelWhole) {
    const ReplaceCase& c = GetParam();
    TunnelFixture f;
    const std::string handshake = f.machine.handshake;
    // The Machine's default handshake gives a direct connect; "0" forces the relay.
    f.machine.handshake = c.earlier_direct ? handshake : "0";
    ASSERT_TRUE(f.connect(std::nullopt, true).has_value());
    ASSERT_EQ(f.control.current_connection_mode(), c.earlier_direct ? "direct" : "relay");
    ASSERT_EQ(f.machine.firewall_rules, 4);

    // The second connect without the kill switch, on a network with another gateway.
    f.machine.handshake = c.direct ? handshake : "0";
    f.machine.gateway = output("10.9.9.1\r\n");
    ASSERT_TRUE(f.connect(std::nullopt, false).has_value());
    EXPECT_EQ(f.control.current_connection_mode(), c.direct ? "direct" : "relay");
    EXPECT_EQ(f.processes->running(), c.direct ? 0u : 1u) << "relay clients running";
    EXPECT_EQ(f.control.holds_relay(), !c.direct);
    EXPECT_EQ(f.machine.host_routes,
              c.direct ? std::vector<std::string>{} : std::vector<std::string>{"10.9.9.1"});
    EXPECT_EQ(f.machine.firewall_rules, 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, ConnectWhileUp,
                         ::testing::Values(ReplaceCase{"DirectAfterRelay", false, true},
                                           ReplaceCase{"RelayAfterDirect", true, false},
                                           ReplaceCase{"RelayAfterRelay", false, false},
                                           ReplaceCase{"DirectAfterDirect", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A recorded client of an earlier run that refuses to end blocks the relay start with the refusal
// as its error; no client starts and the record is kept.
TEST(Connect, RelayOfAnEarlierRunThatCannotBeEndedStartsNoSecondClient) {
    TunnelFixture f;
    f.machine.handshake = "0";
    const std::uint32_t earlier = f.processes->spawn();
    ASSERT_TRUE(write_relay_record(f.ctx, *f.processes->find(earlier)).has_value());
    // While set, ending the recorded process fails with this text.
    f.processes->refusal = "Acceso denegado. (os error 5)";
    auto result = f.connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No se pudo iniciar wstunnel: Acceso denegado. (os error 5)");
    EXPECT_EQ(f.count("wstunnel.exe"), 0u);
    EXPECT_EQ(read_relay_record(f.ctx), f.processes->find(earlier)) << "kept for the next try";

    // Once ending works again, a teardown ends the recorded client and removes the record.
    f.processes->refusal.reset();
    f.control.disconnect_tunnel(f.tools.wireguard);
    EXPECT_FALSE(f.processes->runs(earlier));
    EXPECT_EQ(read_relay_record(f.ctx), std::nullopt);
}

// A relay client that still runs when its wait runs out keeps the relay's local port: the
// relay connect fails without starting a second client, and the client stays held or
// recorded, through a teardown too, until a later stop sees it end.
struct LingerCase {
    const char* name;
    bool held; // by this run; else recorded by an earlier one
    friend void PrintTo(const LingerCase& c, std::ostream* os) { *os << c.name; }
};

class LingeringRelay : public ::testing::TestWithParam<LingerCase> {};

// held picks whether the first client comes from a connect of this control or from a record
// written for a spawned process.
TEST_P(LingeringRelay, FailsTheRelayConnectUntilItHasEnded) {
    const LingerCase& c = GetParam();
    TunnelFixture f;
    f.machine.handshake = "0";
    if (c.held) {
        ASSERT_TRUE(f.connect().has_value());
    } else {
        ASSERT_TRUE(write_relay_record(f.ctx, *f.processes->find(f.processes->spawn())));
    }
    const auto relay = read_relay_record(f.ctx);
    ASSERT_TRUE(relay.has_value());
    // From here, ended processes keep running past their wait.
    f.processes->linger = true;
    // Starts so far, so the failed connect can be shown to add none.
    const std::size_t starts = f.count("wstunnel.exe");

    auto result = f.connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "No se pudo iniciar wstunnel: el cliente anterior sigue en ejecución");
    EXPECT_EQ(f.count("wstunnel.exe"), starts) << "no second client";
    f.control.disconnect_tunnel(f.tools.wireguard);
    EXPECT_TRUE(f.processes->runs(relay->id));
    EXPECT_EQ(f.control.holds_relay(), c.held);
    EXPECT_EQ(read_relay_record(f.ctx), relay) << "kept for the next stop";

    // Once the client can end, the next connect ends it, starts exactly one client and records the
    // new one.
    f.processes->stop_lingering();
    result = f.connect();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(f.processes->runs(relay->id));
    EXPECT_EQ(f.processes->running(), 1u) << "the new client alone";
    EXPECT_NE(read_relay_record(f.ctx), relay);
}

INSTANTIATE_TEST_SUITE_P(Relays, LingeringRelay,
                         ::testing::Values(LingerCase{"HeldByThisRun", true},
                                           LingerCase{"RecordedByAnEarlierRun", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Connect, WorstCaseTakesAboutTwoMinutesOfVirtualTime) {
    TunnelFixture f;
    // The direct service runs only at the retry's last poll, no handshake follows, and the
    // relay service never starts.
    f.machine.handshake = "0";
    // Only the hundredth query reports RUNNING; every other answer is empty text, which is no
    // running state.
    f.machine.service_state = [](int query) { return query == 100 ? "RUNNING" : ""; };
    auto result = f.connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "WireGuard instalado pero el servicio no arrancó. Puede que el "
                              "sistema bloquee el driver.");
    // The direct attempt's service wait, 6000 ms of handshake checks, the relay's 2 s settle, and
    // the relay attempt's service wait of the same length as the direct one.
    EXPECT_EQ(f.clock->elapsed(), 58300ms + 6000ms + 2000ms + 58300ms);
    // The failed relay attempt keeps its client for the next teardown, and no mode is set.
    EXPECT_TRUE(f.control.holds_relay());
    EXPECT_EQ(f.control.current_connection_mode(), std::nullopt);
}

// After a relay connect, teardown runs rule removal, uninstall, client terminate and wait, and
// route deletion in that order, with working tools and with every tool launch failing; the config
// file is removed and the client released either way.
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

// With nothing connected there is no client to end, but rule removal, uninstall and route deletion
// still run.
TEST(Teardown, WithNothingSetUpStillRemovesRulesServiceAndRoute) {
    TunnelFixture f;
    f.script();
    f.control.disconnect_tunnel(f.tools.wireguard);
    EXPECT_THAT(f.runner->lines(),
                ElementsAre(StartsWith("powershell.exe"),
                            "wireguard.exe /uninstalltunnelservice quillon", ROUTE_DELETE));
    EXPECT_EQ(f.runner->calls().back().command.program, f.sys("route.exe"));
}

// The gate holds the first connect in its first pause; the second connect, with other settings,
// joins it and returns its outcome without a bring-up of its own.
TEST(Overlap, ConnectDuringABringUpWaitsAndReturnsItsOutcome) {
    TunnelFixture f;
    f.clock->gate([](std::size_t n, auto) { return n == 1; });
    f.script();
    Status first, second;
    std::thread a([&] { first = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    EXPECT_TRUE(f.clock->wait_until_blocked()) << "the bring-up reached its first pause";
    std::thread b([&] { second = f.control.connect_tunnel(f.tools, SERVED, "9.9.9.9", true); });
    EXPECT_TRUE(eventually([&] { return f.control.connects_waiting() == 1; }))
        << "the second connect waits for the bring-up under way";
    // Queries take no tunnel lock: they answer while the bring-up holds it.
    EXPECT_EQ(f.control.current_connection_mode(), std::nullopt);
    // The Machine answers RUNNING and a handshake, so the status reads connected before any mode
    // is set.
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

// A teardown in the handshake wait cancels the bring-up and the connect that joined it alike, and
// only the teardown's steps follow, with no relay fallback.
TEST(Overlap, TeardownInterruptsABringUpAtItsNextPauseThenTearsDown) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.clock->gate([](std::size_t n, auto) { return n == 6; }); // the handshake wait
    f.script();
    Status first, joined;
    std::thread a([&] { first = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    EXPECT_TRUE(f.clock->wait_until_blocked()) << "the bring-up reached its handshake wait";
    std::thread b([&] { joined = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    EXPECT_TRUE(eventually([&] { return f.control.connects_waiting() == 1; }))
        << "the second connect waits for the bring-up under way";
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

// Gating the 2 s pause holds the bring-up in the relay's settle, when its client already runs; the
// teardown must end it once, and no route is added.
TEST(Overlap, TeardownDuringTheRelaySettleEndsTheHeldRelay) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.clock->gate([](std::size_t, std::chrono::milliseconds d) { return d == 2000ms; });
    f.script();
    Status first;
    std::thread a([&] { first = f.control.connect_tunnel(f.tools, SERVED, std::nullopt, false); });
    EXPECT_TRUE(f.clock->wait_until_blocked()) << "the bring-up reached the relay's settle";
    EXPECT_TRUE(f.control.holds_relay()) << "a running relay is always held";
    f.control.disconnect_tunnel(f.tools.wireguard);
    a.join();
    EXPECT_EQ(first.error(), "Conexión cancelada");
    EXPECT_FALSE(f.control.holds_relay());
    EXPECT_EQ(f.count("terminate"), 1u);
    EXPECT_EQ(f.count("route.exe add"), 0u);
}

// begin_connect hands out a token before the configuration is ready; a teardown invalidates it, so
// connect_tunnel with that token is cancelled without running any tool, while a token taken later
// connects.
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

// A teardown with nothing under way must not cancel the next connect.
TEST(Overlap, ConnectAfterATeardownBringsUpAgain) {
    TunnelFixture f;
    ASSERT_TRUE(f.connect().has_value());
    f.control.disconnect_tunnel(f.tools.wireguard);
    ASSERT_TRUE(f.connect().has_value()) << "a cancelled bring-up leaves no stop behind";
    EXPECT_EQ(f.control.current_connection_mode(), "direct");
}

// Teardowns against a bring-up on the system's clock, with tools that take real time: the
// teardown is placed, by events, in a chosen pause or tool run of the connect.
constexpr auto TOOL_TIME = 30ms;

// The system's clock, seen: a chosen pause says when it begins, then pauses for real.
class SeenClock final : public platform::Clock {
public:
    using Chosen = std::function<bool(std::size_t index, std::chrono::milliseconds duration)>;
    explicit SeenClock(Chosen chosen) : chosen_(std::move(chosen)) {}

    std::chrono::system_clock::time_point now() override { return real_->now(); }
    std::chrono::steady_clock::time_point steady_now() override { return real_->steady_now(); }
    // The mutex guards the count and the predicate; the first chosen pause fulfils the promise
    // once, since a second set_value would throw, then the pause runs on the real clock with the
    // stop token.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        bool chosen = false;
        {
            std::lock_guard lock(mutex_);
            chosen = chosen_ && chosen_(++pauses_, duration);
        }
        if (chosen && !fired_.exchange(true)) {
            reached_.set_value();
        }
        return real_->sleep_for(duration, std::move(stop));
    }
    // Callable once: a promise hands out its future a single time.
    std::future<void> reached() { return reached_.get_future(); }

private:
    std::shared_ptr<platform::Clock> real_ = platform::system_clock();
    std::mutex mutex_;
    Chosen chosen_;
    std::size_t pauses_ = 0;
    std::atomic<bool> fired_{false};
    std::promise<void> reached_;
};

struct RealClockCase {
    const char* name;
    // Adjusts the Machine before the connect.
    std::function<void(Machine&)> machine;
    SeenClock::Chosen pause;                               // the teardown comes in this pause, or
    std::function<bool(const Call&, const Machine&)> tool; // during this tool run
    // Puts a file where the config folder goes, so the direct write fails.
    bool direct_cannot_write;
    bool kill_switch;
    std::vector<std::string> teardown; // the teardown's own steps
    friend void PrintTo(const RealClockCase& c, std::ostream* os) { *os << c.name; }
};

class TeardownOnTheRealClock : public ::testing::TestWithParam<RealClockCase> {};

// A teardown placed at a chosen moment of a real-clock bring-up must cancel it, be followed only
// by its own steps, and return within ten tool times per step, counting the run under way.
TEST_P(TeardownOnTheRealClock, NoToolRunOfTheConnectFollowsAndItIsCancelled) {
    const RealClockCase& c = GetParam();
    TunnelFixture f;
    c.machine(f.machine);
    auto clock = std::make_shared<SeenClock>(c.pause);
    f.ctx.clock = clock;
    // Built after the seen clock is placed in the context.
    TunnelControl control(f.ctx);
    std::promise<void> tool_reached;
    std::atomic<bool> chosen_run{false};
    // The direct attempt cannot write its file (a file stands where its folder goes); the
    // relay's removal of the direct service clears the way, so the relay comes at once.
    const std::string config_dir = tunnel_config_dir(f.ctx);
    if (c.direct_cannot_write) {
        ASSERT_TRUE(platform::make_private_folder(platform::parent_path(config_dir)));
        ASSERT_TRUE(platform::write_file(config_dir, "in the way"));
    }
    // Every call takes TOOL_TIME before the Machine answers.
    f.runner->answer([&](const Call& call) {
        // Removing the blocking file at uninstall lets the relay write its config.
        if (call.line.starts_with("wireguard.exe /uninstalltunnelservice")) {
            (void)platform::remove_file(config_dir);
        }
        // Only the first matching call signals and waits; chosen_run keeps later matches from
        // setting the promise twice.
        if (c.tool && c.tool(call, f.machine) && !chosen_run.exchange(true)) {
            tool_reached.set_value();
            // Held until the teardown has asked the bring-up to stop.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            // connect_since_teardown turns false once the teardown has begun, which releases this
            // call; the 60 s deadline bounds the wait.
            while (control.connect_since_teardown() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        }
        std::this_thread::sleep_for(TOOL_TIME);
        return f.machine(call);
    });

    Status connect;
    std::thread bring_up(
        [&] { connect = control.connect_tunnel(f.tools, SERVED, std::nullopt, c.kill_switch); });
    // Waits for the chosen tool run or the chosen pause, whichever the case names.
    auto reached = c.tool ? tool_reached.get_future() : clock->reached();
    ASSERT_EQ(reached.wait_for(60s), std::future_status::ready) << "the chosen moment came";
    // Marks the log so the lines after the teardown began can be cut out.
    f.runner->log("teardown");
    const auto start = std::chrono::steady_clock::now();
    control.disconnect_tunnel(f.tools.wireguard);
    const auto took = std::chrono::steady_clock::now() - start;
    f.runner->log("teardown returned");
    bring_up.join();

    ASSERT_FALSE(connect.has_value());
    EXPECT_EQ(connect.error(), "Conexión cancelada");
    const auto lines = f.runner->lines();
    const auto from = std::find(lines.begin(), lines.end(), "teardown");
    std::vector<std::string> expected = c.teardown;
    expected.push_back("teardown returned");
    EXPECT_EQ(std::vector<std::string>(from + 1, lines.end()), expected)
        << "after the teardown came, only its own steps";
    // The tool run under way, then the teardown's steps: with a margin of ten.
    EXPECT_LT(took, 10 * TOOL_TIME * (1 + c.teardown.size()));
    EXPECT_FALSE(control.holds_relay());
}

// Steps of a teardown with no client to end: rule removal, uninstall, route deletion.
const std::vector<std::string> TEARDOWN = {
    std::string("powershell.exe -NonInteractive -NoProfile -Command ") +
        kill_switch_removal_script(),
    "wireguard.exe /uninstalltunnelservice quillon", ROUTE_DELETE};

// The fourth pause while the service starts; the relay settle after a failed direct write, with
// the kill switch, where terminate and wait join the steps; the taskkill after a failed
// installation; the fourth service query; the rule removal after the handshake.
INSTANTIATE_TEST_SUITE_P(
    Moments, TeardownOnTheRealClock,
    ::testing::Values(
        RealClockCase{"DuringTheFirstAttemptsPolls",
                      [](Machine& m) { m.service_state = [](int) { return "START_PENDING"; }; },
                      // 1.5 s, 0.5 s before the installation, then the polls of 0.5 s
                      [](std::size_t n, auto) { return n == 4; }, nullptr, false, false, TEARDOWN},
        RealClockCase{"DuringTheRelaySettle",
                      [](Machine& m) { m.handshake = "0"; },
                      [](std::size_t, std::chrono::milliseconds d) { return d == 2000ms; },
                      nullptr,
                      true,
                      true,
                      {TEARDOWN[0], TEARDOWN[1], "terminate", "wait", TEARDOWN[2]}},
        RealClockCase{
            "DuringTheRetrysCleanUp", [](Machine& m) { m.install_exit = 1; }, nullptr,
            [](const Call& c, const Machine&) { return c.line.starts_with("taskkill.exe"); }, false,
            false, TEARDOWN},
        RealClockCase{"DuringTheQueryBeforeTheServiceIsStarted",
                      [](Machine& m) { m.service_state = [](int) { return "STOPPED"; }; }, nullptr,
                      // the fourth query, after which a stopped service is started
                      [](const Call& c, const Machine& m) {
                          // The predicate runs before the Machine counts this query, so 3 earlier
                          // queries means the fourth.
                          return c.line.starts_with("sc.exe query") && m.queries == 3;
                      },
                      false, false, TEARDOWN},
        RealClockCase{"DuringTheKillSwitchsRemovalBeforeItsRules", [](Machine&) {}, nullptr,
                      // the removal that comes after the handshake
                      [](const Call& c, const Machine& m) {
                          // wg_checks above zero skips the removal at the start of the connect.
                          return is_powershell(c, "Get-NetFirewallRule") && m.wg_checks > 0;
                      },
                      false, true, TEARDOWN}),
    [](const auto& p) { return std::string(p.param.name); });

// The relay client through the real process facility: a stand-in that waits until it is
// ended, terminated with exit code 1 and waited for by the teardown.
class RecordingChild final : public platform::ChildProcess {
public:
    // Wraps a real child and logs each terminate and wait outcome into the runner's log, so the
    // test can count them.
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
    // Logs the error, the exit code, or that the process still runs when the limit passes.
    Result<std::optional<std::int32_t>> wait_for(std::chrono::milliseconds limit) override {
        auto code = child_->wait_for(limit);
        log_->log(!code   ? "wait " + code.error()
                  : *code ? "wait " + std::to_string(**code)
                          : "wait: still running");
        return code;
    }

private:
    std::unique_ptr<platform::ChildProcess> child_;
    std::shared_ptr<testing::ScriptedRunner> log_;
};

// The helper program runs as the relay client; teardown must terminate it once and its wait must
// report exit code 1.
TEST(RealRelay, StandInRelayIsStartedHeldAndEndedWithCode1) {
    TunnelFixture f;
    f.machine.handshake = "0";
    f.tools.wstunnel = halvoro::testing::helper_path("halvoro_test_relay");
    // Starts the real process and hands the control the wrapper; a start failure passes its error
    // through.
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

// The relay client of an earlier run, through the system's process facility and table: the
// stand-in relay copied to the relay client's name, started by a tunnel control that ends
// without a teardown (the window closed), as the program's run ends.
struct EarlierRun : TunnelFixture {
    // System process table, so records, lookups and ends reach real processes.
    std::shared_ptr<platform::ProcessTable> table = platform::system_process_table();

    // Copies the helper under the relay client's file name and records every client started, for
    // cleanup.
    EarlierRun() {
        machine.handshake = "0";
        ctx.processes = table;
        tools.wstunnel = platform::join_path(dir, "wstunnel" HALVORO_EXE_SUFFIX);
        std::filesystem::copy_file(halvoro::testing::helper_path("halvoro_test_relay"),
                                   tools.wstunnel,
                                   std::filesystem::copy_options::overwrite_existing);
        runner->answer_start([this](
                                 const Call& c) -> Result<std::unique_ptr<platform::ChildProcess>> {
            on_start();
            auto child = platform::system_process_runner()->start(c.command);
            if (child) {
                // A process missing from the table is stored as an empty stamp.
                relays.push_back(table->find((*child)->id()).value_or(platform::ProcessStamp{}));
            }
            return child;
        });
        script();
    }
    // Nothing outlives a failed test.
    ~EarlierRun() {
        // Ends every client started, waiting up to 60 s each, and terminates foreign processes,
        // even after a failed assertion.
        for (const auto& relay : relays) {
            (void)table->end(relay, 60s);
        }
        for (auto& child : others) {
            (void)child->terminate();
            (void)child->wait();
        }
    }

    // Connects in relay mode and ends without a teardown; gives the stamp its relay left.
    platform::ProcessStamp run_and_leave() {
        {
            // The control leaves scope without disconnect_tunnel, so its client keeps running and
            // only its record remains.
            TunnelControl earlier(ctx);
            EXPECT_TRUE(earlier.connect_tunnel(tools, SERVED, std::nullopt, false).has_value());
        }
        const auto recorded = read_relay_record(ctx);
        EXPECT_TRUE(recorded.has_value()) << "the relay is recorded when it starts";
        // The same stamp under the recorded id means the very process still runs.
        EXPECT_EQ(table->find(recorded.value_or(platform::ProcessStamp{}).id), recorded)
            << "and outlives its run";
        return recorded.value_or(platform::ProcessStamp{});
    }
    // A process of the relay client's name that this program did not start.
    platform::ProcessStamp foreign() {
        // Started directly, past the control, so no record names it.
        auto child = platform::system_process_runner()->start({tools.wstunnel, {}, {}});
        EXPECT_TRUE(child.has_value());
        const auto stamp = table->find((*child)->id());
        others.push_back(std::move(*child));
        return stamp.value_or(platform::ProcessStamp{});
    }
    // A process counts as running only if its id maps to the same stamp, so a reused id with
    // another start does not.
    bool runs(const platform::ProcessStamp& stamp) { return table->find(stamp.id) == stamp; }

    std::function<void()> on_start = [] {};
    std::vector<platform::ProcessStamp> relays; // every relay client started
    std::vector<std::unique_ptr<platform::ChildProcess>> others;
};

// A new control's teardown ends the recorded client and deletes the record.
TEST(RealRelay, RelayOfAnEarlierRunIsEndedByTheNextTeardown) {
    EarlierRun f;
    const auto earlier = f.run_and_leave();
    ASSERT_TRUE(f.runs(earlier));

    TunnelControl next(f.ctx);
    next.disconnect_tunnel(f.tools.wireguard);
    EXPECT_FALSE(f.runs(earlier));
    EXPECT_FALSE(platform::path_exists(relay_record_path(f.ctx))) << "the record goes with it";
}

// on_start notes whether the earlier client still runs at each start; a single false entry means
// it ended first and only one start happened.
TEST(RealRelay, RelayConnectEndsTheEarlierRunsRelayBeforeStartingItsOwn) {
    EarlierRun f;
    const auto earlier = f.run_and_leave();
    std::vector<bool> earlier_ran_at_start;
    f.on_start = [&] { earlier_ran_at_start.push_back(f.runs(earlier)); };

    TunnelControl next(f.ctx);
    ASSERT_TRUE(next.connect_tunnel(f.tools, SERVED, std::nullopt, false).has_value());
    EXPECT_EQ(earlier_ran_at_start, std::vector<bool>{false}) << "one start, the port free";
    const auto own = read_relay_record(f.ctx);
    ASSERT_TRUE(own.has_value());
    EXPECT_NE(*own, earlier);
    EXPECT_TRUE(f.runs(*own));
    next.disconnect_tunnel(f.tools.wireguard);
    EXPECT_FALSE(f.runs(*own));
}

// Neither an unrecorded process of the relay's name nor one recorded under its id with another
// start is ended.
TEST(RealRelay, ProcessOfTheRelaysNameThatIsNotOursIsLeftAlone) {
    EarlierRun f;
    const auto earlier = f.run_and_leave();
    TunnelControl next(f.ctx);
    next.disconnect_tunnel(f.tools.wireguard);
    ASSERT_FALSE(f.runs(earlier));

    // Not recorded at all, and recorded under its id with another start (the recorded relay
    // ended and its id went to another program).
    const auto other = f.foreign();
    ASSERT_TRUE(f.runs(other));
    next.disconnect_tunnel(f.tools.wireguard);
    EXPECT_TRUE(f.runs(other));
    // Appending to the start gives a record with the right id but a start that does not match.
    ASSERT_TRUE(write_relay_record(f.ctx, {other.id, other.started + "0"}).has_value());
    next.disconnect_tunnel(f.tools.wireguard);
    EXPECT_TRUE(f.runs(other));
    EXPECT_FALSE(platform::path_exists(relay_record_path(f.ctx))) << "a stale record goes";
}

// A record whose id now names no process this program may end, through the system's table:
// the relay connect goes on and the record then names the new client.
struct NotARelayCase {
    struct Named {
        std::uint32_t id;
        std::shared_ptr<void> keeps_running; // the thread or process under the id
    };
    const char* name;
    // None where the system has no such id.
    std::function<std::optional<Named>()> name_one;
    friend void PrintTo(const NotARelayCase& c, std::ostream* os) { *os << c.name; }
};

class RecordNamingNoRelay : public ::testing::TestWithParam<NotARelayCase> {};

// A record whose id names no relay client must not block: the connect goes relay, records its own
// client and ends it at teardown.
TEST_P(RecordNamingNoRelay, DoesNotBlockTheRelayConnect) {
    const auto named = GetParam().name_one();
    if (!named) {
        GTEST_SKIP() << "this system has no such id";
    }
    EarlierRun f;
    // Records the borrowed id with an arbitrary start value.
    ASSERT_TRUE(write_relay_record(f.ctx, {named->id, "1"}).has_value());

    TunnelControl next(f.ctx);
    const auto connected = next.connect_tunnel(f.tools, SERVED, std::nullopt, false);
    ASSERT_TRUE(connected.has_value()) << "expected: connected, actual: " << connected.error();
    EXPECT_EQ(next.current_connection_mode(), "relay");
    const auto own = read_relay_record(f.ctx);
    ASSERT_TRUE(own.has_value());
    EXPECT_NE(own->id, named->id);
    EXPECT_TRUE(f.runs(*own)) << "the record names the new client";
    next.disconnect_tunnel(f.tools.wireguard);
    EXPECT_FALSE(f.runs(*own));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RecordNamingNoRelay,
    ::testing::Values(NotARelayCase{"AThreadOfThisProcess",
                                    []() -> std::optional<NotARelayCase::Named> {
                                        // A thread of this process, kept alive by the shared
                                        // pointer for the length of the test.
                                        auto thread =
                                            std::make_shared<halvoro::testing::RunningThread>();
                                        return NotARelayCase::Named{thread->id(), thread};
                                    }},
                      NotARelayCase{
                          "AProcessThisProgramMayNotOpen",
                          []() -> std::optional<NotARelayCase::Named> {
                              std::shared_ptr<halvoro::testing::UnopenableProcess> process =
                                  halvoro::testing::start_unopenable_process();
                              // Where the system cannot provide such a process, the test skips.
                              if (!process) {
                                  return std::nullopt;
                              }
                              return NotARelayCase::Named{process->id(), process};
                          }}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace halvoro::wireguard
