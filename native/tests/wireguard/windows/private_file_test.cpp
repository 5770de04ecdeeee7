#include "../fakes.hpp"
#include "platform/files.hpp"
#include "platform/private_file.hpp"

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

// The file's access list in SDDL form.
std::wstring access_list(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    std::wstring path_w = wide(path);
    if (::GetNamedSecurityInfoW(path_w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"<unreadable>";
    }
    wchar_t* text = nullptr;
    std::wstring out = L"<none>";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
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
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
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

} // namespace
} // namespace halvoro::platform
