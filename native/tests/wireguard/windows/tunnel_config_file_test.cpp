// The tunnel's configuration file on Windows, held by the connect while the installer reads it.

#include "../fakes.hpp"
#include "platform/files.hpp"
#include "wireguard/config.hpp"
#include "wireguard/tunnel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

namespace halvoro::platform {
namespace {

std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end()); // test folders are ASCII
}

// Another program, elevated even, tries what would swap the configuration while the
// installation runs: write over it, delete it, move its own file over it or move it away.
TEST(TunnelConfigFile, SwapsWhileTheInstallationRunsChangeNothingInstalled) {
    using wireguard::testing::Call;
    using wireguard::testing::output;
    wireguard::testing::Fixture f;
    const std::string planted = join_path(f.dir, "planted.conf");
    ASSERT_TRUE(write_file(planted, "[Interface]\nPrivateKey = planted"));
    std::vector<std::string> installed;
    std::vector<std::string> swaps;
    const auto attempt = [&](const char* what, bool done) {
        swaps.push_back(std::string(what) + (done ? " went through" : " refused"));
    };
    f.runner->answer([&](const Call& c) -> Result<ProcessOutput> {
        if (c.line.starts_with("wireguard.exe /installtunnelservice")) {
            const std::string& path = c.command.args[1];
            const std::string away = join_path(f.dir, "away.conf");
            attempt("write", write_file(path, "[Interface]\nPrivateKey = rewritten").has_value());
            attempt("delete", remove_file(path).has_value());
            attempt("move over", ::MoveFileExW(wide(planted).c_str(), wide(path).c_str(),
                                               MOVEFILE_REPLACE_EXISTING));
            attempt("move away", ::MoveFileExW(wide(path).c_str(), wide(away).c_str(), 0));
            installed.push_back(read_file(path).value_or("<unreadable>"));
        } else if (c.line.starts_with("sc.exe query")) {
            return output("STATE : 4  RUNNING");
        }
        return output(""); // wg.exe: no handshake, so the relay's file is installed too
    });
    wireguard::TunnelControl control(f.ctx);
    const std::string served = "[Interface]\nPrivateKey = ours\n\n[Peer]\nEndpoint = vpn:1";
    ASSERT_TRUE(control.connect_tunnel(f.tools, served, std::nullopt, false).has_value());

    EXPECT_THAT(installed, ::testing::ElementsAre(wireguard::rewrite_endpoints(served),
                                                  wireguard::rewrite_relay_config(served)));
    const std::vector<std::string> refused = {"write refused", "delete refused",
                                              "move over refused", "move away refused"};
    EXPECT_EQ(swaps.size(), 2 * refused.size());
    for (std::size_t i = 0; i < swaps.size(); ++i) {
        EXPECT_EQ(swaps[i], refused[i % refused.size()]);
    }
    control.disconnect_tunnel(f.tools.wireguard);
    EXPECT_FALSE(path_exists(wireguard::tunnel_config_path(f.ctx)))
        << "released after the installation, so the teardown deletes it";
}

} // namespace
} // namespace halvoro::platform
