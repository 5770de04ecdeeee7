#include "../fakes.hpp"
#include "platform/files.hpp"
#include "platform/private_file.hpp"
#include "wireguard/config.hpp"
#include "wireguard/tunnel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace halvoro::platform {
namespace {

std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end()); // test folders are ASCII
}

bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The file's owner and access list in SDDL form, as `what` selects.
std::wstring access_list(const std::string& path,
                         SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring path_w = wide(path);
    if (::GetNamedSecurityInfoW(path_w.data(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"<unreadable>";
    }
    wchar_t* text = nullptr;
    std::wstring out = L"<none>";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what,
                                                               &text, nullptr)) {
        out = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return out;
}

TEST(PrivateFile, AdmitsOnlySystemAndAdministratorsWhetherNewOrReplaced) {
    wireguard::testing::TestDir dir;
    const std::string path = join_path(dir.path(), "quillon.conf");
    ASSERT_TRUE(write_file(path, "an older, longer text"));
    ASSERT_TRUE(write_private_file(path, "PrivateKey = k"));
    EXPECT_EQ(read_file(path).value_or(""), "PrivateKey = k");
    if (under_wine()) {
        GTEST_SKIP() << "Wine reports access lists made up from Unix permissions";
    }
    const std::wstring acl = access_list(path);
    EXPECT_EQ(acl, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)") << std::string(acl.begin(), acl.end());
}

TEST(PrivateFile, RefusesAReparsePointAndLeavesItsTargetAlone) {
    wireguard::testing::TestDir dir;
    const std::string target = join_path(dir.path(), "target");
    const std::string link = join_path(dir.path(), "quillon.conf");
    ASSERT_TRUE(write_file(target, "keep"));
    const bool made = ::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), 0);
    const DWORD attributes = ::GetFileAttributesW(wide(link).c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "symbolic links are not available here";
    }
    EXPECT_FALSE(write_private_file(link, "secret").has_value());
    EXPECT_EQ(read_file(target).value_or(""), "keep");
}

TEST(PrivateFolder, IsMadeOrTakenOverForSystemAndAdministratorsAlone) {
    wireguard::testing::TestDir dir;
    const std::string fresh = join_path(dir.path(), "fresh");
    const std::string existing = join_path(dir.path(), "existing");
    ASSERT_TRUE(create_directories(existing));
    ASSERT_TRUE(make_private_folder(fresh)) << "made";
    ASSERT_TRUE(make_private_folder(existing)) << "taken over";
    ASSERT_TRUE(make_private_folder(fresh)) << "again";
    if (under_wine()) {
        GTEST_SKIP() << "Wine reports owners and access lists made up from Unix permissions";
    }
    for (const auto& path : {fresh, existing}) {
        const std::wstring acl =
            access_list(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
        EXPECT_EQ(acl, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")
            << path << ": " << std::string(acl.begin(), acl.end());
    }
}

TEST(PrivateFolder, RefusesAFileOrAReparsePointInItsPlace) {
    wireguard::testing::TestDir dir;
    const std::string file = join_path(dir.path(), "file");
    ASSERT_TRUE(write_file(file, "keep"));
    EXPECT_FALSE(make_private_folder(file).has_value());
    EXPECT_EQ(read_file(file).value_or(""), "keep");

    const std::string target = join_path(dir.path(), "target");
    const std::string link = join_path(dir.path(), "tunnel");
    ASSERT_TRUE(create_directories(target));
    const bool made = ::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD attributes = ::GetFileAttributesW(wide(link).c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "symbolic links to folders are not available here";
    }
    auto refused = make_private_folder(link);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("(os error 4395)"));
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
