/*
 * Checks on Linux that write_private_file leaves a file that only its owner can read and write,
 * both when it creates the file and when it overwrites one with wider permissions. It also checks
 * that the function refuses a symbolic link.
 */
#include "../fakes.hpp"
#include "platform/files.hpp"
#include "platform/private_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {
namespace {

// lstat reports on the link itself rather than its target. The mask keeps only the permission
// bits, for comparison with 0600.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

TEST(PrivateFile, IsOwnerOnlyWhetherNewOrReplacingAWiderFile) {
    wireguard::testing::TestDir dir;
    const std::string fresh = join_path(dir.path(), "fresh.conf");
    ASSERT_TRUE(write_private_file(fresh, "PrivateKey = k"));
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(read_file(fresh).value_or(""), "PrivateKey = k");

    const std::string wide = join_path(dir.path(), "wide.conf");
    ASSERT_TRUE(write_file(wide, "old text that is longer"));
    ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
    ASSERT_TRUE(write_private_file(wide, "new"));
    EXPECT_EQ(mode_of(wide), 0600u);
    // Reading back exactly "new" shows that the longer old text was truncated away, not just
    // overwritten.
    EXPECT_EQ(read_file(wide).value_or(""), "new") << "truncated";
}

TEST(PrivateFile, RefusesASymbolicLinkAndLeavesItsTargetAlone) {
    wireguard::testing::TestDir dir;
    const std::string target = join_path(dir.path(), "target");
    const std::string link = join_path(dir.path(), "quillon.conf");
    ASSERT_TRUE(write_file(target, "keep"));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto written = write_private_file(link, "secret");
    ASSERT_FALSE(written.has_value());
    EXPECT_THAT(written.error(), ::testing::HasSubstr("(os error "));
    EXPECT_EQ(read_file(target).value_or(""), "keep");
}

} // namespace
} // namespace halvoro::platform
