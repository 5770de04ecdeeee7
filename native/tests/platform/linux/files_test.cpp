#include "helpers/test_dir.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace halvoro::platform {
namespace {

// The system's own failure of a write halfway: past the process's file size limit a write
// fails with EFBIG, whoever the user is.
TEST(ReplaceFileOnLinux, AWritePastTheFileSizeLimitKeepsTheOldContent) {
    halvoro::testing::TestDir dir;
    const std::string path = join_path(dir.path(), "settings.json");
    ASSERT_TRUE(write_file(path, "old content"));

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status replaced = replace_file(path, std::string(64, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), os_error_text(EFBIG));
    EXPECT_EQ(read_file(path).value_or("<none>"), "old content");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "the new file was left behind";
}

} // namespace
} // namespace halvoro::platform
