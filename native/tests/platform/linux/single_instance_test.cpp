// The one running copy per settings folder: the real lock file and socket.

#include "helpers/test_dir.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvoro::platform {
namespace {

using namespace std::chrono_literals;

// Every claim here uses this id; only the folder differs between copies.
constexpr std::string_view ID = "com.halvoro.app";

// Counts the show requests handed to the first copy, on whichever thread.
class Requests {
public:
    // The handler keeps a pointer to this object, so the object must outlive every call the claim
    // makes to it.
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
        // The wait lasts 20 seconds. The predicate form gives true as soon as the count has
        // reached the goal, including when it already had, and false if time runs out.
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

// Claims the folder and expects to be the first copy. An error or a refusal is recorded as a test
// failure and gives null, so callers check the result before using it.
std::unique_ptr<SingleInstance> claim_first(const std::string& folder) {
    auto claim = claim_single_instance(ID, folder);
    EXPECT_TRUE(claim) << claim.error();
    if (!claim) {
        return nullptr;
    }
    // If no error is returned but first is empty, the claim was refused because another holder was
    // found.
    EXPECT_TRUE(claim->first) << "another copy seemed to hold " << folder;
    return std::move(claim->first);
}

// A later start: refused; whether the first copy took its request, and its reply.
InstanceClaim ask_for_reply(const std::string& folder) {
    auto claim = claim_single_instance(ID, folder);
    EXPECT_TRUE(claim) << claim.error();
    EXPECT_FALSE(claim && claim->first) << "a second copy got the claim";
    // On an error, a default-made claim is returned instead of the failed result.
    return claim ? std::move(*claim) : InstanceClaim{};
}

bool ask(const std::string& folder) {
    // True when the first copy took this start's request.
    return ask_for_reply(folder).asked;
}

// Holds the claim byte of the folder's lock file as a copy does, with no claim object.
int hold_claim(const std::string& folder) {
    // The folder is made first, as a copy would make it, because open with O_CREAT does not create
    // missing folders.
    EXPECT_TRUE(create_directories(folder));
    const int fd = ::open(join_path(folder, "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // This locks byte 1 with a length of 1, the range this helper stands for as the claim.
    // F_OFD_SETLK takes an open-file-description lock, which belongs to this descriptor and not to
    // the process, so a claim in this same process still conflicts with it, and closing fd frees
    // it.
    range.l_start = 1;
    range.l_len = 1;
    // This lock does not wait: it fails at once if the range is already held.
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
    return fd;
}

// A listening socket at `path`, or -1.
int listen_at(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL is copied too, so the path plus its NUL must fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A backlog of 4 lets a connection wait in the queue without being accepted, which one test
    // below relies on.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
        return -1;
    }
    return fd;
}

// Requests that arrive before a handler is set are kept and delivered once one is set.
TEST(SingleInstance, ALaterClaimIsRefusedAndItsRequestsReachTheFirst) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    ASSERT_TRUE(first);

    // Asked before the first copy listens for requests (it is still starting): kept for it.
    EXPECT_TRUE(ask(folder));
    EXPECT_TRUE(ask(folder));
    Requests requests;
    // The count is read right after this call with no wait, so the two kept requests must be
    // handed over before on_show_request returns.
    first->on_show_request(requests.handler());
    EXPECT_EQ(requests.count(), 2) << "the requests that came while it was starting";

    EXPECT_TRUE(ask(folder));
    // A request made after the handler is set may be delivered on another thread, so the test
    // waits for it, with a time limit.
    EXPECT_TRUE(requests.wait_for(3));
    // The count is checked again after the wait, so a second delivery of one request would show.
    EXPECT_EQ(requests.count(), 3) << "one call per request";
}

TEST(SingleInstance, AnEndingCopyTakesNoRequestAndKeepsTheClaimUntilItGoes) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    ASSERT_TRUE(first);
    Requests requests;
    first->on_show_request(requests.handler());

    // From here on the copy refuses requests but keeps its lock.
    first->stop_taking_requests();
    EXPECT_FALSE(ask(folder)) << "a copy that is ending took a later start's request";
    EXPECT_EQ(requests.count(), 0);
    // Destroying the claim object lets go of the lock range.
    first.reset();
    EXPECT_TRUE(claim_first(folder)) << "the claim outlived the ending copy";
}

TEST(SingleInstance, TheFolderIsMadeWhenMissingAndEachFolderHasItsOwnCopy) {
    halvoro::testing::TestDir dir;
    const std::string one = join_path(join_path(dir.path(), "home-1"), "Halvoro");
    const std::string two = join_path(join_path(dir.path(), "home-2"), "Halvoro");
    auto first_one = claim_first(one);
    // The two folders have different parents. Claiming one must not block the other, and each
    // claim makes the missing parent levels.
    auto first_two = claim_first(two);
    EXPECT_TRUE(first_one && first_two);
    EXPECT_TRUE(path_exists(one));
    struct stat info {};
    ASSERT_EQ(::stat(join_path(one, "instance.lock").c_str(), &info), 0);
    // Only the owner may read or write the lock file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SingleInstance, TheClaimGoesWithItsHolder) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    // The claim is released by destroying it; no process ends in between.
    first.reset();
    auto next = claim_first(folder);
    ASSERT_TRUE(next);
    Requests requests;
    next->on_show_request(requests.handler());
    // The next copy made its own listening socket.
    EXPECT_TRUE(ask(folder)) << "the next copy's socket listens";
    EXPECT_TRUE(requests.wait_for(1));
}

TEST(SingleInstance, AChildLeftRunningDoesNotKeepTheClaim) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    // A relay client started by the first copy and left running.
    auto child = system_process_runner()->start({"/bin/sleep", {"60"}, {}});
    // The child starts while the claim is held, so any lock or descriptor passed on to children
    // would be held by it. Ending the first copy must still free the claim.
    ASSERT_TRUE(child) << child.error();
    first.reset();
    auto next = claim_first(folder);
    EXPECT_TRUE(next) << "the child inherited the claim";
    // Ends the child so it does not outlive the test for the full sixty seconds.
    ASSERT_TRUE((*child)->terminate());
    (void)(*child)->wait();
}

TEST(SingleInstance, ACopyThatDiedLeavesNothingThatBlocks) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    // A separate process is used, so its end is a real exit the system cleans up after, with no
    // destructor run.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child exits with 0 only when it became the first copy.
    if (pid == 0) {
        // Ends without releasing anything: its lock file and socket stay behind.
        auto claim = claim_single_instance(ID, folder);
        ::_exit(claim && claim->first ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not claim";
    // The socket file is still on disk after the death; the next claim must replace it.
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
    // A copy that is ending: it still holds the claim, its socket is gone.
    const int fd = hold_claim(folder);
    ASSERT_GE(fd, 0);
    // The lock is held but no socket exists, so the later start is refused and reports that its
    // request was not taken.
    EXPECT_FALSE(ask(folder));
    ::close(fd);
    // Closing fd drops the open-file-description lock, so the claim is free again.
    EXPECT_TRUE(claim_first(folder)) << "released";
}

TEST(SingleInstance, ACopyThatEndsWhileAskedLeavesTheRequestUntakenAndTheClaimFree) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    // A copy past its last request: it holds the claim and its socket, and accepts nothing.
    const int lock = hold_claim(folder);
    // This socket listens but never accepts, so the later start's connection waits in the backlog.
    const int listener = listen_at(join_path(folder, "instance.sock"));
    ASSERT_TRUE(lock >= 0 && listener >= 0);

    InstanceClaim later;
    // ask_for_reply runs on its own thread because it waits on the socket until this thread closes
    // it.
    std::thread start([&] { later = ask_for_reply(folder); });
    pollfd connected{listener, POLLIN, 0};
    // A readable listener means a connection is waiting. The poll waits up to 20 seconds.
    ASSERT_EQ(::poll(&connected, 1, 20'000), 1) << "the later start did not connect";
    // The process ends: the system closes its socket and lets go of its lock.
    ::close(listener);
    ::close(lock);
    // The thread is joined before later is read, since the thread writes it.
    start.join();
    EXPECT_FALSE(later.asked) << "a request nobody took counted as taken";
    EXPECT_TRUE(claim_first(folder)) << "the ended copy's claim was not free";
}

TEST(SingleInstance, TheFirstCopysReplyReachesEachLaterStart) {
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    ASSERT_TRUE(first);
    Requests requests;
    first->on_show_request(requests.handler());

    const InstanceClaim before = ask_for_reply(folder);
    EXPECT_TRUE(before.asked);
    // Before set_reply, an accepted request brings back an empty reply.
    EXPECT_EQ(before.reply, "") << "a reply before the first copy had one";

    const std::string line = "HALVORO_URL=http://127.0.0.1:4711/#token=" + std::string(64, 'a');
    first->set_reply(line);
    // Two starts are made, to show the reply is kept for each start and not handed out only once.
    for (int i = 0; i < 2; ++i) {
        const InstanceClaim after = ask_for_reply(folder);
        EXPECT_TRUE(after.asked);
        EXPECT_EQ(after.reply, line) << "later start " << i;
    }
    // Three requests in all: one before set_reply and two after.
    EXPECT_TRUE(requests.wait_for(3));
}

TEST(SingleInstance, AnotherUsersPeerGetsTheAcknowledgementWithoutTheReply) {
    // Changing to another user with setuid and setgid needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "playing another user takes root";
    }
    halvoro::testing::TestDir dir;
    const std::string folder = join_path(dir.path(), "Halvoro");
    auto first = claim_first(folder);
    ASSERT_TRUE(first);
    first->set_reply("HALVORO_URL=http://127.0.0.1:4711/#token=secret");
    // Within the other user's reach, as a careless folder would leave it.
    const std::string socket_path = join_path(folder, "instance.sock");
    // Mode 0711 on the test folder and its subfolder lets another user reach the socket path
    // without being able to list the folders.
    for (const std::string& path : {dir.path(), folder}) {
        ASSERT_EQ(::chmod(path.c_str(), 0711), 0) << path;
    }
    // Mode 0666 lets the other user connect, so only the copy's handling of who its peer is keeps
    // the reply from them.
    ASSERT_EQ(::chmod(socket_path.c_str(), 0666), 0);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(out[0]);
        constexpr uid_t NOBODY = 65534;
        // Extra groups are dropped first and the group before the user, because after setuid the
        // process can no longer change its groups. Exit code 2 marks a failure at this step.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
        // Connects and sends the request line; exit code 3 marks a failure at any of these steps.
        if (fd < 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::write(fd, "show\n", 5) != 5) {
            ::_exit(3);
        }
        char buffer[256];
        // Everything the copy sends until it closes the connection is passed to the parent through
        // the pipe.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            (void)!::write(out[1], buffer, static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buffer[256];
    // Reads until the child exits and the pipe's write end closes. The parent closed its own write
    // end above; otherwise this loop would never see the end.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status names the failing step: 2 for changing user, 3 for connecting or writing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user's start failed at step " << WEXITSTATUS(status);
    // Only the acknowledgement line arrives, without the reply set above.
    EXPECT_EQ(got, "ok\n") << "what another user's peer was sent";
}

TEST(SingleInstance, AFolderThatCannotBeMadeIsAFailure) {
    halvoro::testing::TestDir dir;
    const std::string file = join_path(dir.path(), "file");
    ASSERT_TRUE(write_file(file, "x"));
    // The parent path is a regular file, so making the folder must fail.
    const auto claim = claim_single_instance(ID, join_path(file, "Halvoro"));
    ASSERT_FALSE(claim);
    // The error carries the system's error text and code.
    EXPECT_NE(claim.error().find("(os error"), std::string::npos) << claim.error();
}

} // namespace
} // namespace halvoro::platform
