// Windows only: there the lock is enforced by the system's sharing rules.
#include "platform/files.hpp"
#include "platform/locked_file.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>

namespace halvoro::platform {
namespace {

TEST(LockedFileOnWindows, RefusesWritersAndDeletionWhileHeld) {
    auto staged = create_staged_file(temp_dir(), "setup.exe");
    ASSERT_TRUE(staged.has_value()) << staged.error();
    // The bytes are written while the file is only staged. After lock() the test reaches the file
    // only by its path, as any other writer would.
    ASSERT_TRUE((*staged)->write("signed bytes"));
    auto locked = (*staged)->lock();
    ASSERT_TRUE(locked.has_value()) << locked.error();
    const std::string path = (*locked)->path();

    // While the lock is held, both a write and a delete by path must fail, and the staged content
    // must read back unchanged.
    EXPECT_FALSE(write_file(path, "planted").has_value()) << "the file was overwritten";
    EXPECT_FALSE(remove_file(path).has_value()) << "the file was deleted";
    const auto still = read_file(path);
    ASSERT_TRUE(still.has_value()) << still.error();
    EXPECT_EQ(*still, "signed bytes");

    // The lock's own remove() can delete the file.
    ASSERT_TRUE((*locked)->remove());
    EXPECT_FALSE(path_exists(path));
}

} // namespace
} // namespace halvoro::platform
