// The one running copy per settings folder: the real lock file and socket.

#include "helpers/test_dir.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvoro::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view ID = "com.halvoro.app";

// Counts the show requests handed to the first copy, on whichever thread.
class Requests {
public:
    std::function<void()> handler() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Bounded, so a lost request fails the test instead of hanging it.
    bool wait_for(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

std::unique_ptr<SingleInstance> claim_first(const std::string& folder) {
    auto claim = claim_single_instance(ID, folder);
    EXPECT_TRUE(claim) << claim.error();
    if (!claim) {
        return nullptr;
    }
    EXPECT_TRUE(claim->first) << "another copy seemed to hold " << folder;
    return std::move(claim->first);
}

// A later start: refused, and whether the first copy took its request.
bool ask(const std::string& folder) {
    auto claim = claim_single_instance(ID, folder);
    EXPECT_TRUE(claim) << claim.error();
    EXPECT_FALSE(claim && claim->first) << "a second copy got the claim";
    return claim && claim->asked;
}

TEST(SingleInstance, ALaterClaimIsRefusedAndItsRequestsReachTheFirst) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    ASSERT_TRUE(first);

    // Asked before the first copy listens for requests (it is still starting): kept for it.
    EXPECT_TRUE(ask(folder));
    EXPECT_TRUE(ask(folder));
    Requests requests;
    first->on_show_request(requests.handler());
    EXPECT_EQ(requests.count(), 2) << "the requests that came while it was starting";

    EXPECT_TRUE(ask(folder));
    EXPECT_TRUE(requests.wait_for(3));
    EXPECT_EQ(requests.count(), 3) << "one call per request";
}

TEST(SingleInstance, TheFolderIsMadeWhenMissingAndEachFolderHasItsOwnCopy) {
    halvoro::testing::TestDir dir;
    const std::string one = join_path(join_path(dir.path(), "home-1"), "Halvoro");
    const std::string two = join_path(join_path(dir.path(), "home-2"), "Halvoro");
    auto first_one = claim_first(one);
    auto first_two = claim_first(two);
    EXPECT_TRUE(first_one && first_two);
    EXPECT_TRUE(path_exists(one));
    struct stat info {};
    ASSERT_EQ(::stat(join_path(one, "instance.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SingleInstance, TheClaimGoesWithItsHolder) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    first.reset();
    auto next = claim_first(folder);
    ASSERT_TRUE(next);
    Requests requests;
    next->on_show_request(requests.handler());
    EXPECT_TRUE(ask(folder)) << "the next copy's socket listens";
    EXPECT_TRUE(requests.wait_for(1));
}

TEST(SingleInstance, AChildLeftRunningDoesNotKeepTheClaim) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    // A relay client started by the first copy and left running.
    auto child = system_process_runner()->start({"/bin/sleep", {"60"}, {}});
    ASSERT_TRUE(child) << child.error();
    first.reset();
    auto next = claim_first(folder);
    EXPECT_TRUE(next) << "the child inherited the claim";
    ASSERT_TRUE((*child)->terminate());
    (void)(*child)->wait();
}

TEST(SingleInstance, ACopyThatDiedLeavesNothingThatBlocks) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ends without releasing anything: its lock file and socket stay behind.
        auto claim = claim_single_instance(ID, folder);
        ::_exit(claim && claim->first ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not claim";
    ASSERT_TRUE(path_exists(join_path(folder, "instance.sock")));

    auto next = claim_first(folder);
    ASSERT_TRUE(next);
    Requests requests;
    next->on_show_request(requests.handler());
    EXPECT_TRUE(ask(folder)) << "the dead copy's socket was not replaced";
    EXPECT_TRUE(requests.wait_for(1));
}

TEST(SingleInstance, AHolderThatDoesNotListenIsNotAsked) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    ASSERT_TRUE(create_directories(folder));
    // A copy that is ending: it still holds the claim, its socket is gone.
    const int fd = ::open(join_path(folder, "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 1;
    range.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
    EXPECT_FALSE(ask(folder));
    ::close(fd);
    EXPECT_TRUE(claim_first(folder)) << "released";
}

TEST(SingleInstance, AFolderThatCannotBeMadeIsAFailure) {
    halvoro::testing::TestDir dir;
    const std::string file = join_path(dir.path(), "file");
    ASSERT_TRUE(write_file(file, "x"));
    const auto claim = claim_single_instance(ID, join_path(file, "Halvoro"));
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("(os error"), std::string::npos) << claim.error();
}

} // namespace
} // namespace halvoro::platform
