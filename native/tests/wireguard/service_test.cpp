/*
 * Drives the install, retry and removal of the WireGuard tunnel service through the Fixture's
 * scripted runner and virtual clock. Every sc.exe, netsh.exe and wireguard.exe call is recorded
 * with its virtual time, and no real pause is taken. Tests script answers by call line, then check
 * call order, programs, times and error texts. Smaller tests pin the output helpers.
 */
#include "fakes.hpp"
#include "platform/files.hpp"
#include "wireguard/config.hpp"
#include "wireguard/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvoro::wireguard {
namespace {

using testing::Call;
using ::testing::ElementsAre;
using testing::Fixture;
using ::testing::HasSubstr;
using testing::output;

const std::string SC_QUERY = "sc.exe query WireGuardTunnel$quillon";
const std::string SC_START = "sc.exe start WireGuardTunnel$quillon";
const std::string SC_FAILURE = "sc.exe failure WireGuardTunnel$quillon";
const std::string NETSH = "netsh.exe interface delete interface quillon";
const std::string UNINSTALL = "wireguard.exe /uninstalltunnelservice quillon";

// Because this matches prefixes, count with a full line also counts longer lines that begin with
// it.
std::vector<std::string> lines_starting(const std::vector<Call>& calls, const std::string& head) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c.line.starts_with(head)) {
            out.push_back(c.line);
        }
    }
    return out;
}

std::size_t count(const std::vector<Call>& calls, const std::string& line) {
    return lines_starting(calls, line).size();
}

struct InstallFixture : Fixture {
    std::string config = tunnel_config_path(ctx);
    std::string install = "wireguard.exe /installtunnelservice " + config;
};

// The first attempt lands the installer at 2000 ms, after pauses of 1.5 s and 0.5 s. Four stopped
// polls lead to one sc start, then four more polls, then the failure reason is read. Eight 0.5 s
// polls put the last call at 6000 ms.
TEST(InstallTunnel, StoppedFromTheFirstPollIsStartedAtPoll3AndFailsAtPoll7) {
    InstallFixture f;
    const std::string reason(299, 'r');
    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.line == SC_QUERY) {
            return output("STATE : 1  STOPPED");
        }
        if (c.line == SC_FAILURE) {
            // Trimming drops the two leading blanks, leaving 299 r's. The é would straddle the
            // cut, so it goes whole along with what follows, and the expected reason is the r's
            // alone.
            return output("  " + reason + "\xc3\xa9xyz\r\n"); // é spans bytes 300 and 301
        }
        return output("");
    });

    auto result = install_tunnel_service(f.ctx, f.tools.wireguard, f.config, false);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "El servicio WireGuard se detuvo inmediatamente.\n" + reason);
    const auto calls = f.runner->calls();
    EXPECT_THAT(f.runner->lines(),
                ElementsAre(UNINSTALL, NETSH, f.install, SC_QUERY, SC_QUERY, SC_QUERY, SC_QUERY,
                            SC_START, SC_QUERY, SC_QUERY, SC_QUERY, SC_QUERY, SC_FAILURE));
    EXPECT_EQ(calls[0].command.program, f.tools.wireguard);
    EXPECT_EQ(calls[1].command.program, f.sys("netsh.exe"));
    EXPECT_EQ(calls[3].command.program, f.sys("sc.exe"));
    EXPECT_EQ(calls[2].at, 2000ms) << "installed after 1.5 s and 0.5 s";
    EXPECT_EQ(calls.back().at, 6000ms) << "eight polls of 0.5 s";
}

TEST(InstallTunnel, StoppedWithStartPendingCountsAsStarting) {
    InstallFixture f;
    int polls = 0;
    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.line == SC_QUERY) {
            // A line holding both STOPPED and START_PENDING counts as starting, so no sc start is
            // sent and polling goes on until the twentieth query answers RUNNING.
            return output(++polls < 20 ? "STOPPED START_PENDING" : "RUNNING");
        }
        return output("");
    });
    EXPECT_TRUE(install_tunnel_service(f.ctx, f.tools.wireguard, f.config, false).has_value());
    EXPECT_EQ(count(f.runner->calls(), SC_START), 0u);
    EXPECT_EQ(polls, 20);
}

TEST(InstallTunnel, QueryThatCannotLaunchGoesOnPolling) {
    InstallFixture f;
    int polls = 0;
    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        // Four queries fail to launch and are simply polled again; the fifth answers RUNNING. With
        // the last argument true, time is 1.5 s + 1.5 s + 5 × 0.5 s = 5500 ms.
        if (c.line == SC_QUERY && ++polls < 5) {
            return fail("Access is denied. (os error 5)");
        }
        return output(c.line == SC_QUERY ? "RUNNING" : "");
    });
    EXPECT_TRUE(install_tunnel_service(f.ctx, f.tools.wireguard, f.config, true).has_value());
    EXPECT_EQ(f.clock->elapsed(), 1500ms + 1500ms + 5 * 500ms) << "retry pauses, five polls";
}

TEST(InstallTunnel, ServiceNeverCreatedUsesAllPollsThenCleansUpAndRetries) {
    InstallFixture f;
    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.line == SC_QUERY) {
            // This answer reads as neither running nor stopped, so the first attempt spends all 40
            // polls and the second all 60.
            return output("[SC] EnumQueryServicesStatus:OpenService FAILED 1060");
        }
        return output("");
    });

    auto result = install_tunnel_with_retry(f.ctx, f.tools, f.config);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "WireGuard instalado pero el servicio no arrancó. Puede que el "
                              "sistema bloquee el driver.");
    const auto calls = f.runner->calls();
    EXPECT_EQ(count(calls, SC_QUERY), 100u) << "40 polls, then 60";
    EXPECT_EQ(f.clock->elapsed(), 58300ms);
    // The clean-up sits between the attempts, with its own pauses.
    const auto first_kill = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
        return c.line == "taskkill.exe /F /IM wireguard.exe";
    });
    ASSERT_NE(first_kill, calls.end());
    EXPECT_EQ(first_kill->command.program, f.sys("taskkill.exe"));
    // The first attempt ends at 2000 + 40 × 500 = 22000 ms.
    EXPECT_EQ(first_kill->at, 22000ms);
    const std::vector<std::string> cleanup = {"taskkill.exe /F /IM wireguard.exe",
                                              "sc.exe stop WireGuardTunnel$quillon",
                                              "sc.exe delete WireGuardTunnel$quillon",
                                              NETSH,
                                              UNINSTALL,
                                              NETSH,
                                              f.install};
    std::vector<std::string> seen;
    std::vector<std::chrono::milliseconds> at;
    for (auto it = first_kill; it != calls.end() && seen.size() < cleanup.size(); ++it) {
        seen.push_back(it->line);
        at.push_back(it->at);
    }
    EXPECT_EQ(seen, cleanup);
    // Clean-up pauses of 800, 500, 2000, 1500 and 1500 ms put the reinstall at 28300 ms. Sixty
    // polls of 500 ms then end at 58300 ms.
    EXPECT_THAT(at, ElementsAre(22000ms, 22000ms, 22800ms, 23300ms, 25300ms, 26800ms, 28300ms));
}

struct FirstFailureCase {
    const char* name;
    std::function<Result<platform::ProcessOutput>(int attempt, const Call&)> answer;
    friend void PrintTo(const FirstFailureCase& c, std::ostream* os) { *os << c.name; }
};

class FirstAttemptFailure : public ::testing::TestWithParam<FirstFailureCase> {};

TEST_P(FirstAttemptFailure, LeadsToCleanUpAndASecondAttempt) {
    InstallFixture f;
    int attempt = 0;
    // The attempt counter rises with each installer call. From the second call on, every query
    // answers RUNNING, so only the first attempt sees the case. A single taskkill shows exactly
    // one clean-up ran.
    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.line.starts_with("wireguard.exe /installtunnelservice")) {
            ++attempt;
        }
        if (attempt >= 2) {
            return output(c.line == SC_QUERY ? "RUNNING" : "");
        }
        return GetParam().answer(attempt, c);
    });
    EXPECT_TRUE(install_tunnel_with_retry(f.ctx, f.tools, f.config).has_value());
    EXPECT_EQ(attempt, 2);
    EXPECT_EQ(count(f.runner->calls(), "taskkill.exe /F /IM wireguard.exe"), 1u);
}

// There are four cases: the installer fails to launch, the installer exits 1, the service reports
// STOPPED, or empty query output lets the polls run out. The last lambda names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstAttemptFailure,
    ::testing::Values(
        FirstFailureCase{"LaunchFailure",
                         [](int, const Call& c) -> Result<platform::ProcessOutput> {
                             if (c.line.starts_with("wireguard.exe /install")) {
                                 return fail("The system cannot find the file (os error 2)");
                             }
                             return output("");
                         }},
        FirstFailureCase{"ExitCode",
                         [](int, const Call& c) -> Result<platform::ProcessOutput> {
                             return output("",
                                           c.line.starts_with("wireguard.exe /install") ? 1 : 0);
                         }},
        FirstFailureCase{"StoppedService",
                         [](int, const Call& c) -> Result<platform::ProcessOutput> {
                             return output(c.line == SC_QUERY ? "STOPPED" : "");
                         }},
        FirstFailureCase{
            "PollsUsedUp",
            [](int, const Call&) -> Result<platform::ProcessOutput> { return output(""); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InstallTunnel, InstallerFailureTextsCarryCodeAndOutputs) {
    InstallFixture f;
    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.line.starts_with("wireguard.exe /install")) {
            // Cast to signed 32 bits, this code prints as -1073741819.
            return output("  salida\r\n", static_cast<std::int32_t>(0xC0000005u), "\n error \n");
        }
        return output("");
    });
    auto result = install_tunnel_service(f.ctx, f.tools.wireguard, f.config, false);
    ASSERT_FALSE(result.has_value());
    // The message puts the trimmed standard error before the trimmed standard output, joined by a
    // blank.
    EXPECT_EQ(result.error(), "Error al conectar (código -1073741819): error salida");

    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.line.starts_with("wireguard.exe /install")) {
            return fail("Acceso denegado. (os error 5)");
        }
        return output("");
    });
    result = install_tunnel_service(f.ctx, f.tools.wireguard, f.config, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No se pudo ejecutar WireGuard: Acceso denegado. (os error 5)");
}

TEST(InstallTunnel, MissingWireguardFailsBeforeAnyTool) {
    InstallFixture f;
    // The folder does not exist, so the check fails before any call. quoted_path doubles each
    // backslash, which is why the doubled form is expected in the message.
    f.tools.wireguard = platform::join_path(f.dir, "nada\\wireguard.exe");
    auto result = install_tunnel_with_retry(f.ctx, f.tools, f.config);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "WireGuard no encontrado en " + quoted_path(f.tools.wireguard) +
                                  ". Reinstala la aplicación.");
    EXPECT_THAT(result.error(), HasSubstr("nada\\\\wireguard.exe"));
    EXPECT_TRUE(f.runner->calls().empty());
}

TEST(InstallTunnel, FailureOutputThatCannotLaunchGivesAnEmptyReason) {
    InstallFixture f;
    f.runner->answer([&](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.line == SC_FAILURE) {
            return fail("x (os error 2)");
        }
        return output(c.line == SC_QUERY ? "STOPPED" : "");
    });
    auto result = install_tunnel_service(f.ctx, f.tools.wireguard, f.config, false);
    ASSERT_FALSE(result.has_value());
    // When the failure query cannot launch, the reason after the newline is empty rather than the
    // OS text.
    EXPECT_EQ(result.error(), "El servicio WireGuard se detuvo inmediatamente.\n");
}

TEST(RemoveTunnel, UninstallsAndDeletesTheFileOrJustTheFileWithoutWireguard) {
    InstallFixture f;
    ASSERT_TRUE(f.write_config("x"));
    // With the file present, only the uninstaller runs and the file is deleted. The second call
    // names a missing wireguard.exe, and the file is already gone, so nothing runs.
    remove_tunnel(f.ctx, f.tools.wireguard);
    EXPECT_THAT(f.runner->lines(), ElementsAre(UNINSTALL));
    EXPECT_FALSE(platform::path_exists(f.config));

    remove_tunnel(f.ctx, f.tools.wireguard + ".missing");
    EXPECT_EQ(f.runner->calls().size(), 1u) << "neither file nor wireguard.exe";
}

// The limit counts bytes, and a character cut partway is dropped whole. The two-byte é needs 5
// bytes to stay, only the first of two three-byte characters fits in 5, and a limit of 0 gives an
// empty string.
TEST(TruncateOutput, CutsOnACharacterBoundary) {
    EXPECT_EQ(truncate_output("abc", 3), "abc");
    EXPECT_EQ(truncate_output("abc\xc3\xa9", 4), "abc");
    EXPECT_EQ(truncate_output("abc\xc3\xa9", 5), "abc\xc3\xa9");
    EXPECT_EQ(truncate_output("\xe2\x82\xac\xe2\x82\xac", 5), "\xe2\x82\xac");
    EXPECT_EQ(truncate_output("\xe2\x82\xac", 0), "");
}

TEST(TrimmedStdout, DecodesTrimsOrPassesTheLaunchFailureOn) {
    // Only standard output counts, despite exit code 3 and the standard error. The invalid byte
    // becomes the replacement character, and surrounding blanks, tabs and line ends are trimmed. A
    // launch failure's text passes through unchanged.
    EXPECT_EQ(trimmed_stdout(output(" \t ok\xff \r\n", 3, "err")).value(), "ok\xef\xbf\xbd");
    EXPECT_EQ(trimmed_stdout(fail("no (os error 2)")).error(), "no (os error 2)");
}

} // namespace
} // namespace halvoro::wireguard
