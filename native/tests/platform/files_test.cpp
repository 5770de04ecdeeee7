/*
 * Tests replace_file, which puts new content at a path in place of the old. It takes an optional
 * WriteStep that gets the bytes and the function that writes them, so a test can write in pieces
 * or fail partway. Each case then checks both the content at the path and the folder's listing: a
 * failure must keep the old content and leave no second file beside it.
 */
#include "helpers/test_dir.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace halvoro::platform {
namespace {

namespace fs = std::filesystem;

// ERROR_DISK_FULL on Windows, ENOSPC on Linux: what a write on a full disk fails with.
#ifdef _WIN32
constexpr int DISK_FULL = 112;
#else
constexpr int DISK_FULL = 28;
#endif

// Sorted, so the comparison does not depend on directory order; any leftover file shows up as an
// extra name.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, PutsTheNewContentInPlaceAndLeavesNoOtherFile) {
    halvoro::testing::TestDir dir;
    const std::string path = join_path(dir.path(), "settings.json");
    // The first content is longer than the second, so a result that was not truncated would read
    // "second and longer" instead of "second".
    ASSERT_TRUE(replace_file(path, "first, and longer"));
    ASSERT_TRUE(replace_file(path, "second"));
    EXPECT_EQ(read_file(path).value_or("<none>"), "second");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

    // In pieces, as a writer that takes less than all at once does.
    const WriteStep in_pieces = [](std::string_view bytes, const WriteBytes& write) -> Status {
        for (char c : bytes) {
            HALVORO_TRY(write(std::string_view(&c, 1)));
        }
        return ok();
    };
    ASSERT_TRUE(replace_file(path, "third", in_pieces));
    EXPECT_EQ(read_file(path).value_or("<none>"), "third");
}

// Whatever step fails, the old file keeps its old content and nothing else is left beside it.
TEST(ReplaceFile, AFailedReplaceKeepsTheOldContentAndLeavesNoNewFile) {
    // Writes half of the bytes, 13 of the 26 in "new content that is longer", then reports the
    // disk-full error.
    const WriteStep full_disk = [](std::string_view bytes, const WriteBytes& write) -> Status {
        HALVORO_TRY(write(bytes.substr(0, bytes.size() / 2)));
        return fail(os_error_text(DISK_FULL));
    };
    const struct {
        const char* fault;
        WriteStep step;
    } cases[] = {
        {"the write fails halfway", full_disk},
        {"the write fails before any byte",
         [](std::string_view, const WriteBytes&) -> Status {
             return fail(os_error_text(DISK_FULL));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        halvoro::testing::TestDir dir;
        const std::string path = join_path(dir.path(), "settings.json");
        ASSERT_TRUE(write_file(path, "old content"));
        // The new content is longer than the old, so a partial write over the old file would show
        // in what is read back.
        const Status replaced = replace_file(path, "new content that is longer", c.step);
        ASSERT_FALSE(replaced.has_value());
        // The step's own error text comes back from replace_file unchanged.
        EXPECT_EQ(replaced.error(), os_error_text(DISK_FULL));
        EXPECT_EQ(read_file(path).value_or("<none>"), "old content");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
    }
}

// A folder holding a file sits where the file should go, so putting the new file in place must
// fail.
TEST(ReplaceFile, AFolderWhereTheFileShouldBeFailsTheMoveAndStaysWithWhatItHolds) {
    halvoro::testing::TestDir dir;
    const std::string path = join_path(dir.path(), "settings.json");
    fs::create_directories(path);
    ASSERT_TRUE(write_file(join_path(path, "inside"), "kept"));
    const Status replaced = replace_file(path, "new");
    ASSERT_FALSE(replaced.has_value());
    // The failure carries the " (os error " form, so it comes from the system's own refusal.
    EXPECT_NE(replaced.error().find(" (os error "), std::string::npos) << replaced.error();
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(read_file(join_path(path, "inside")).value_or("<none>"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFile, AMissingFolderFailsAndIsNotMade) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    const Status replaced = replace_file(join_path(folder, "settings.json"), "new");
    ASSERT_FALSE(replaced.has_value());
    // Both calls fail on the same missing folder, and replace_file must report the same error as
    // write_file does.
    EXPECT_EQ(replaced.error(), write_file(join_path(folder, "settings.json"), "x").error());
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
} // namespace halvoro::platform
