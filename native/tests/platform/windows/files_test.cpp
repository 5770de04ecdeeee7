#include "helpers/test_dir.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <windows.h>

namespace halvoro::platform {
namespace {

// An editor or a backup program that holds the file without delete sharing: the file cannot
// be replaced while it is held, and it must not be lost either.
TEST(ReplaceFileOnWindows, AFileHeldWithoutDeleteSharingKeepsItsOldContent) {
    halvoro::testing::TestDir dir;
    const std::string path = join_path(dir.path(), "settings.json");
    ASSERT_TRUE(write_file(path, "old content"));
    HANDLE held =
        ::CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Status replaced = replace_file(path, "new content");
    ::CloseHandle(held);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_NE(replaced.error().find(" (os error "), std::string::npos) << replaced.error();
    EXPECT_EQ(read_file(path).value_or("<none>"), "old content");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "the new file was left behind";

    ASSERT_TRUE(replace_file(path, "new content"));
    EXPECT_EQ(read_file(path).value_or("<none>"), "new content");
}

} // namespace
} // namespace halvoro::platform
