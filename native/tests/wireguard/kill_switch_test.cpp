/*
 * Checks the firewall kill switch against the Fixture's scripted runner: the exact PowerShell text
 * of the rules and of their removal, how PowerShell is launched, and the order of the removal and
 * creation calls. The runner records every call with its command, so the tests read back the
 * program, arguments and environment without touching a real firewall. Scripted answers make
 * creation fail, or make PowerShell fail to launch.
 */
#include "fakes.hpp"
#include "wireguard/kill_switch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvoro::wireguard {
namespace {

using testing::Call;
using testing::Fixture;
using testing::output;

// Removal matches rules by their display-name prefix, so it clears every rule the creation script
// makes. Its errors are silenced, so it also passes when no such rule exists.
const std::string REMOVAL =
    "Get-NetFirewallRule -DisplayName 'HalvoroKillSwitch_*' -ErrorAction "
    "SilentlyContinue | Remove-NetFirewallRule -ErrorAction SilentlyContinue";

// The four rules block all outbound traffic, then allow the tunnel interface, the given server
// address and UDP to remote port 67. The address goes into the script as given, inside single
// quotes.
TEST(KillSwitchScripts, AreTheFourRulesAndThePrefixRemoval) {
    EXPECT_EQ(kill_switch_removal_script(), REMOVAL);
    EXPECT_EQ(kill_switch_creation_script("203.0.113.10"),
              "New-NetFirewallRule -DisplayName 'HalvoroKillSwitch_BlockAll' -Direction Outbound "
              "-Action Block -Profile Any | Out-Null; "
              "New-NetFirewallRule -DisplayName 'HalvoroKillSwitch_AllowTunnel' -Direction "
              "Outbound -Action Allow -InterfaceAlias 'quillon' -Profile Any | Out-Null; "
              "New-NetFirewallRule -DisplayName 'HalvoroKillSwitch_AllowServer' -Direction "
              "Outbound -Action Allow -RemoteAddress '203.0.113.10' -Profile Any | Out-Null; "
              "New-NetFirewallRule -DisplayName 'HalvoroKillSwitch_AllowDHCP' -Direction Outbound "
              "-Action Allow -Protocol UDP -RemotePort 67 -Profile Any | Out-Null");
}

TEST(KillSwitch, PowerShellRunsFromTheSystemFolderWithOnlyTheSystemModules) {
    Fixture f;
    remove_kill_switch(f.ctx);
    const auto calls = f.runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    // join_path with an empty last part leaves a trailing separator, so the program path and the
    // module path are both built by plain appending to home.
    const std::string home = platform::join_path(
        platform::join_path(platform::join_path("SYS", "WindowsPowerShell"), "v1.0"), "");
    EXPECT_EQ(calls[0].command.program, home + "powershell.exe");
    EXPECT_EQ(calls[0].command.args,
              (std::vector<std::string>{"-NonInteractive", "-NoProfile", "-Command", REMOVAL}));
    // The child's environment carries only PSModulePath, pointing at the Modules folder of that
    // same system PowerShell.
    ASSERT_EQ(calls[0].command.env.size(), 1u);
    EXPECT_EQ(calls[0].command.env[0].name, "PSModulePath");
    EXPECT_EQ(calls[0].command.env[0].value, home + "Modules");
}

TEST(KillSwitch, EnableRemovesOldRulesFirst) {
    Fixture f;
    // The default runner answers exit code 0 with no output, so both calls succeed: the prefix
    // removal first, then creation.
    EXPECT_TRUE(enable_kill_switch(f.ctx, "203.0.113.10").has_value());
    const auto calls = f.runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command.args.back(), REMOVAL);
    EXPECT_EQ(calls[1].command.args.back(), kill_switch_creation_script("203.0.113.10"));
}

TEST(KillSwitch, FailedCreationRemovesAgainAndReturnsStandardErrorUntrimmed) {
    Fixture f;
    // Only the New- script fails here. Enable then runs the removal once more, for three calls,
    // and returns the standard error exactly as given, blanks and line ends included.
    f.runner->answer([](const Call& c) {
        const bool creating = c.command.args.back().starts_with("New-");
        return output("", creating ? 1 : 0, creating ? "  Acceso denegado\r\n linea 2\n" : "");
    });
    auto result = enable_kill_switch(f.ctx, "203.0.113.10");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "  Acceso denegado\r\n linea 2\n");
    const auto calls = f.runner->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].command.args.back(), REMOVAL);
}

TEST(KillSwitch, PowerShellThatCannotLaunchGivesTheOsErrorText) {
    Fixture f;
    // Every run fails to launch, yet two calls are made: a failed removal does not stop creation,
    // the OS text becomes the error, and no clean-up removal follows.
    f.runner->answer([](const Call&) -> Result<platform::ProcessOutput> {
        return fail("No existe (os error 2)");
    });
    auto result = enable_kill_switch(f.ctx, "203.0.113.10");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No existe (os error 2)");
    EXPECT_EQ(f.runner->calls().size(), 2u) << "no second removal after a launch failure";
}

} // namespace
} // namespace halvoro::wireguard
