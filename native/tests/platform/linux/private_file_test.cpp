/*
 * Linux checks of write_private_file and make_private_folder, reading permission bits back with
 * lstat. A file must end up at 0600 and a folder it makes at 0700. An existing folder is accepted
 * only if others cannot change it and, when run as root, only if it belongs to this user. A
 * symbolic link, or a file where a folder should be, is refused, and nothing is written through
 * it.
 */
#include "helpers/test_dir.hpp"
#include "platform/files.hpp"
#include "platform/private_file.hpp"
#include "platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {
namespace {

// lstat does not follow a link, and only the permission bits are kept. A failed call is recorded
// and returns 0 from the zeroed struct.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

TEST(PrivateFile, IsOwnerOnlyWhetherNewOrReplacingAWiderFile) {
    halvoro::testing::TestDir dir;
    const std::string fresh = join_path(dir.path(), "fresh.conf");
    ASSERT_TRUE(write_private_file(fresh, "PrivateKey = k"));
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(read_file(fresh).value_or(""), "PrivateKey = k");

    const std::string wide = join_path(dir.path(), "wide.conf");
    ASSERT_TRUE(write_file(wide, "old text that is longer"));
    // The existing file is made readable by group and others, so write_private_file must narrow an
    // existing file too, not only set the mode of a new one.
    ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
    ASSERT_TRUE(write_private_file(wide, "new"));
    EXPECT_EQ(mode_of(wide), 0600u);
    EXPECT_EQ(read_file(wide).value_or(""), "new") << "truncated";
}

TEST(PrivateFile, RefusesASymbolicLinkAndLeavesItsTargetAlone) {
    halvoro::testing::TestDir dir;
    const std::string target = join_path(dir.path(), "target");
    const std::string link = join_path(dir.path(), "quillon.conf");
    ASSERT_TRUE(write_file(target, "keep"));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The path is a link, so the write must fail with a system error and leave the link's target
    // untouched.
    auto written = write_private_file(link, "secret");
    ASSERT_FALSE(written.has_value());
    EXPECT_THAT(written.error(), ::testing::HasSubstr("(os error "));
    EXPECT_EQ(read_file(target).value_or(""), "keep");
}

TEST(PrivateFolder, IsOwnerOnlyWhenMadeAndAnExistingOneMustBeOursAndNotWritableByOthers) {
    halvoro::testing::TestDir dir;
    const std::string fresh = join_path(dir.path(), "fresh");
    ASSERT_TRUE(make_private_folder(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);
    // Calling it again on a folder it made must succeed.
    ASSERT_TRUE(make_private_folder(fresh)) << "again";

    const std::string shared = join_path(dir.path(), "shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    // At 0755 others may read the folder, which is accepted. At 0777 they may also change it,
    // which is refused.
    EXPECT_TRUE(make_private_folder(shared)) << "others may read but not change it";
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    EXPECT_FALSE(make_private_folder(shared).has_value()) << "others may change it";

    // Only root can hand a folder to another owner, so the foreign-owner case runs only as root.
    if (::geteuid() == 0) {
        const std::string foreign = join_path(dir.path(), "foreign");
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(make_private_folder(foreign).has_value()) << "another user's";
    }
}

TEST(PrivateFolder, RefusesALinkOrAFileInItsPlaceAndWritesNothingThrough) {
    halvoro::testing::TestDir dir;
    const std::string target = join_path(dir.path(), "target");
    const std::string link = join_path(dir.path(), "tunnel");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto refused = make_private_folder(link);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("(os error 40)"));
    // A file path that passes through a linked folder is refused as well, and nothing appears in
    // the link's target.
    EXPECT_FALSE(write_private_file(join_path(link, "quillon.conf"), "secret").has_value())
        << "nor is the file written through a linked folder";
    EXPECT_FALSE(path_exists(join_path(target, "quillon.conf")));

    const std::string file = join_path(dir.path(), "file");
    ASSERT_TRUE(write_file(file, "keep"));
    // A regular file where the folder should be is refused, and its content stays as it was.
    EXPECT_FALSE(make_private_folder(file).has_value());
    EXPECT_EQ(read_file(file).value_or(""), "keep");
}

} // namespace
} // namespace halvoro::platform
