/*
 * Tests staged files. A staged file is made in a fresh folder in the temp folder, written in
 * parts, then locked and read back through the lock. It is removed with its folder either by
 * remove() on the locked file or by dropping it unlocked.
 */
#include "platform/locked_file.hpp"

#include "platform/files.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>

namespace halvoro::platform {
namespace {

std::string read_all(LockedFile& file) {
    std::string out;
    // The buffer is three bytes, so the content comes in several chunks and the loop must join
    // them.
    char buffer[3];
    for (;;) {
        auto n = file.read(buffer, sizeof buffer);
        EXPECT_TRUE(n.has_value()) << n.error();
        // A failed read or a read of zero bytes ends the loop.
        if (!n || *n == 0) {
            return out;
        }
        out.append(buffer, *n);
    }
}

TEST(StagedFile, ReadsBackThroughTheLockWhatWasWritten) {
    auto staged = create_staged_file(temp_dir(), "setup.exe");
    ASSERT_TRUE(staged.has_value()) << staged.error();
    const std::string path = (*staged)->path();
    // The staged file lies two levels below temp_dir: in its own folder, which sits directly in
    // temp_dir.
    EXPECT_EQ(parent_path(parent_path(path)), parent_path(join_path(temp_dir(), "x")));
    ASSERT_TRUE((*staged)->write("first,"));
    ASSERT_TRUE((*staged)->write("second"));
    auto locked = (*staged)->lock();
    ASSERT_TRUE(locked.has_value()) << locked.error();
    EXPECT_EQ((*locked)->path(), path);
    EXPECT_EQ(read_all(**locked), "first,second");
    ASSERT_TRUE((*locked)->remove());
    EXPECT_FALSE(path_exists(path));
    EXPECT_FALSE(path_exists(parent_path(path)));
}

TEST(StagedFile, EachOneGetsAFreshFolder) {
    auto a = create_staged_file(temp_dir(), "setup.exe");
    auto b = create_staged_file(temp_dir(), "setup.exe");
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_NE(parent_path((*a)->path()), parent_path((*b)->path()));
}

TEST(StagedFile, DroppedUnlockedLeavesNothing) {
    std::string path;
    {
        auto staged = create_staged_file(temp_dir(), "setup.exe");
        ASSERT_TRUE(staged.has_value()) << staged.error();
        path = (*staged)->path();
        ASSERT_TRUE((*staged)->write("partial"));
    }
    // Dropping the staged file without locking it removes the written file and its folder.
    EXPECT_FALSE(path_exists(path));
    EXPECT_FALSE(path_exists(parent_path(path)));
}

} // namespace
} // namespace halvoro::platform
