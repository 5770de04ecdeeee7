/*
 * Checks how the tunnel's state is read from tool output. read_tunnel_stats parses the first peer
 * line of a wg dump, handshake_age_text turns a handshake time into age text,
 * is_tunnel_service_running matches the service query's text, and connection_status combines them.
 * Each test builds a Fixture whose scripted runner answers and records every tool call, so both
 * the parsed result and the exact command lines are checked.
 */
#include "fakes.hpp"
#include "platform/files.hpp"
#include "wireguard/config.hpp"
#include "wireguard/status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvoro::wireguard {
namespace {

using testing::Call;
using testing::Fixture;
using testing::output;
using testing::VirtualClock;

// The interface line alone yields no stats (NoPeerLineGivesNone), so every usable dump needs a
// peer line after it.
const std::string INTERFACE_LINE = "priv\tpub\t51820\toff";

// Tab-separated peer line whose fifth to seventh fields are handshake, received and sent bytes;
// keepalive adds an eighth field, and SevenFieldsAreEnough shows the parser needs only the first
// seven.
std::string peer(std::string handshake, std::string rx, std::string tx, bool keepalive = true) {
    std::string line = "pk\t(none)\t1.2.3.4:51820\t0.0.0.0/0\t" + handshake + "\t" + rx + "\t" + tx;
    return keepalive ? line + "\toff" : line;
}

const std::uint64_t NOW = VirtualClock::START;

// One runner answer and the status expected from it; PrintTo prints only the name so a failing
// case is named plainly.
struct StatsCase {
    const char* name;
    Result<platform::ProcessOutput> dump;
    std::optional<ConnectionStatus> expected;
    friend void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }
};

class TunnelStats : public ::testing::TestWithParam<StatsCase> {};

// The configured Address, with its /32 prefix dropped, fills the status's address, and each read
// runs wg exactly once with "show quillon dump".
TEST_P(TunnelStats, ReadsTheFirstPeer) {
    Fixture f;
    ASSERT_TRUE(f.write_config("Address = 10.0.0.2/32\n"));
    f.runner->answer([&](const Call&) { return GetParam().dump; });
    EXPECT_EQ(read_tunnel_stats(f.ctx, f.tools.wg), GetParam().expected);
    ASSERT_EQ(f.runner->calls().size(), 1u);
    EXPECT_EQ(f.runner->calls()[0].command.program, f.tools.wg);
    EXPECT_EQ(f.runner->calls()[0].line, "wg.exe show quillon dump");
}

// Handshake times are seconds since 1970 against the virtual clock, so H, five seconds before NOW,
// reads "hace 5s".
const std::string H = std::to_string(NOW - 5);

// A second peer is ignored, a short line or failed run gives no status, a zero or negative
// handshake keeps the counters but drops the age, a leading plus is accepted, a malformed counter
// reads 0 alone, and a counter one past the uint64 maximum reads 0 while the maximum itself is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelStats,
    ::testing::Values(
        StatsCase{"SevenFieldsAreEnough",
                  output(INTERFACE_LINE + "\r\n" + peer(H, "100", "200", false) + "\r\n"),
                  ConnectionStatus{true, 100, 200, "10.0.0.2", "hace 5s"}},
        StatsCase{"OnlyTheFirstPeerCounts",
                  output(INTERFACE_LINE + "\n" + peer(H, "1", "2") + "\n" + peer(H, "7", "8")),
                  ConnectionStatus{true, 1, 2, "10.0.0.2", "hace 5s"}},
        StatsCase{"SixFieldsGiveNone", output(INTERFACE_LINE + "\npk\t(none)\tx\ty\t" + H + "\t1"),
                  std::nullopt},
        StatsCase{"NoPeerLineGivesNone", output(INTERFACE_LINE + "\n"), std::nullopt},
        StatsCase{"ExitCodeGivesNone", output(INTERFACE_LINE + "\n" + peer(H, "1", "2"), 1),
                  std::nullopt},
        StatsCase{"LaunchFailureGivesNone", fail("no (os error 2)"), std::nullopt},
        StatsCase{"HandshakeZeroKeepsCounters", output(INTERFACE_LINE + "\n" + peer("0", "5", "6")),
                  ConnectionStatus{true, 5, 6, "10.0.0.2", std::nullopt}},
        StatsCase{"HandshakeNotANumber", output(INTERFACE_LINE + "\n" + peer("-1", "5", "6")),
                  ConnectionStatus{true, 5, 6, "10.0.0.2", std::nullopt}},
        StatsCase{"CounterNotANumberGivesZeroForItAlone",
                  output(INTERFACE_LINE + "\n" + peer("+" + H, "12a", "+9")),
                  ConnectionStatus{true, 0, 9, "10.0.0.2", "hace 5s"}},
        StatsCase{
            "CounterOverflowGivesZero",
            output(INTERFACE_LINE + "\n" + peer(H, "18446744073709551616", "18446744073709551615")),
            ConnectionStatus{true, 0, 18446744073709551615u, "10.0.0.2", "hace 5s"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Under a minute prints seconds, under an hour truncated minutes (3599 s gives 59m), else hours
// with no rollover into days (90000 s gives 25h); negative ages clamp to 0s.
TEST(HandshakeAge, WritesSecondsMinutesOrHours) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(NOW));
    const std::vector<std::pair<std::int64_t, std::string>> table = {
        {59, "hace 59s"},  {60, "hace 1m"},     {3599, "hace 59m"},
        {3600, "hace 1h"}, {90000, "hace 25h"}, {-30, "hace 0s"}, // a handshake in the future
    };
    for (const auto& [age, text] : table) {
        EXPECT_EQ(handshake_age_text(NOW - age, now), text) << "age " << age;
    }
    // Handshake at 5 s against a clock at -9 s is a negative age, so it clamps to 0s too.
    EXPECT_EQ(
        handshake_age_text(5, std::chrono::system_clock::time_point(std::chrono::seconds(-9))),
        "hace 0s")
        << "a clock before 1970 reads 0";
}

// Only the text RUNNING decides, so exit code 1060 is ignored; sc.exe is run by the full path
// f.sys gives.
TEST(ServiceRunning, AsksScByFullPathAndLooksForRunning) {
    Fixture f;
    f.runner->answer([](const Call&) { return output("STATE : 4 RUNNING", 1060); });
    EXPECT_TRUE(is_tunnel_service_running(f.ctx)) << "the exit code is not read";
    EXPECT_EQ(f.runner->calls()[0].command.program, f.sys("sc.exe"));
    EXPECT_EQ(f.runner->calls()[0].line, "sc.exe query WireGuardTunnel$quillon");

    f.runner->answer([](const Call&) { return output("STATE : 1 STOPPED"); });
    EXPECT_FALSE(is_tunnel_service_running(f.ctx));
    // A launch failure counts as not running rather than as an error.
    f.runner->answer([](const Call&) -> Result<platform::ProcessOutput> { return fail("x"); });
    EXPECT_FALSE(is_tunnel_service_running(f.ctx));
}

TEST(StatusRecord, StatsWhileRunningElseTheAddressAloneAndNothingWhileDown) {
    Fixture f;
    ASSERT_TRUE(f.write_config("Address = 10.0.0.9/32"));
    bool running = false;
    std::string dump = INTERFACE_LINE + "\npk\tshort";
    f.runner->answer([&](const Call& c) {
        if (c.line.starts_with("sc.exe")) {
            return output(running ? "RUNNING" : "STOPPED");
        }
        return output(dump);
    });
    EXPECT_EQ(connection_status(f.ctx, f.tools.wg), ConnectionStatus{});
    EXPECT_EQ(f.runner->calls().size(), 1u) << "wg is not asked while the service is down";
    // Once running, a peer line too short to parse still gives connected with zero counters, no
    // age and the configured address.
    running = true;
    EXPECT_EQ(connection_status(f.ctx, f.tools.wg),
              (ConnectionStatus{true, 0, 0, "10.0.0.9", std::nullopt}))
        << "no usable peer line";
    dump = INTERFACE_LINE + "\n" + peer(H, "1234", "56");
    EXPECT_EQ(connection_status(f.ctx, f.tools.wg),
              (ConnectionStatus{true, 1234, 56, "10.0.0.9", "hace 5s"}));
}

} // namespace
} // namespace halvoro::wireguard
