#include "platform/single_instance.hpp"

#include "common/format.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace halvoro::platform {
namespace {

constexpr char LOCK_FILE[] = "instance.lock";
constexpr char SOCKET_FILE[] = "instance.sock";
constexpr char REQUEST[] = "show\n";
// The acknowledgement, then the first copy's reply line if it has one for this peer, then the
// end of the connection. Older later starts read the acknowledgement alone.
constexpr char ACKNOWLEDGEMENT[] = "ok\n";
constexpr std::size_t MAX_REPLY_BYTES = 4096;
// A later start waits this long for the first copy to take its request, and the first this
// long for a request to arrive once connected.
constexpr int EXCHANGE_TIMEOUT_MS = 5000;

// Byte ranges of the lock file, locked per open file description (so two claims in one
// process exclude each other too) and released by the system when the process ends. The
// start lock is held only while a start decides and, when first, binds its socket: a later
// start that finds the claim taken finds the socket listening.
constexpr off_t START_BYTE = 0;
constexpr off_t CLAIM_BYTE = 1;

bool lock_byte(int fd, off_t byte, bool wait) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void unlock_byte(int fd, off_t byte) {
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    (void)::fcntl(fd, F_OFD_SETLK, &range);
}

// The socket is named through the opened folder, so a deep folder does not run past the
// address's 108 bytes.
sockaddr_un socket_address(int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = fill("/proc/self/fd/{}/{}", folder_fd, SOCKET_FILE);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeout_ms);
        if (n >= 0) {
            return n > 0 && (entry.revents & events) != 0;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Reads at most `size` bytes once the peer has sent some within the exchange's time-out: the
// count, 0 at the peer's end, -1 on a time-out or an error.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        if (!wait_for(fd, POLLIN, EXCHANGE_TIMEOUT_MS)) {
            return -1;
        }
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// Reads until `expected` has arrived whole, or fails on anything else, an end or a time-out.
// No byte past it is taken: the reply line may follow.
bool read_exactly(int fd, std::string_view expected) {
    std::string got;
    while (got.size() < expected.size()) {
        char buffer[16];
        const ssize_t n =
            read_some(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()));
        if (n <= 0) {
            return false;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got == expected;
}

// The rest of what the peer sends until it closes, without the line's end; empty when it
// sends more than a reply can be, or does not close in time.
std::string read_reply(int fd) {
    std::string got;
    for (;;) {
        char buffer[512];
        const ssize_t n = read_some(fd, buffer, sizeof buffer);
        if (n < 0) {
            return {};
        }
        if (n == 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
        if (got.size() > MAX_REPLY_BYTES) {
            return {};
        }
    }
    if (got.ends_with('\n')) {
        got.pop_back();
    }
    return got;
}

// The reply may hold a secret (the browser host's token): it goes to this user's programs
// alone, whoever else can reach the socket.
bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class LinuxSingleInstance final : public SingleInstance {
public:
    LinuxSingleInstance(int folder_fd, int lock_fd, int listener, int wake_read, int wake_write)
        : folder_fd_(folder_fd), lock_fd_(lock_fd), listener_(listener), wake_read_(wake_read),
          wake_write_(wake_write), thread_([this] { listen(); }) {}

    ~LinuxSingleInstance() override {
        const char stop = 0;
        (void)!::write(wake_write_, &stop, 1);
        thread_.join();
        ::close(listener_);
        // Before the claim goes: the next first copy binds its own socket there.
        (void)::unlinkat(folder_fd_, SOCKET_FILE, 0);
        ::close(lock_fd_);
        ::close(folder_fd_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

private:
    void listen() {
        for (;;) {
            pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (entries[1].revents != 0) {
                return;
            }
            if ((entries[0].revents & POLLIN) == 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // Taken before it is answered, so the later start ends only once it counts; an
            // ending copy answers nothing, and the later start waits for the claim.
            if (read_exactly(client, REQUEST) && deliver()) {
                std::string answer = ACKNOWLEDGEMENT;
                if (const std::string line = reply(); !line.empty() && peer_is_this_user(client)) {
                    answer += line + "\n";
                }
                (void)write_whole(client, answer);
            }
            ::close(client);
        }
    }

    int folder_fd_;
    int lock_fd_;
    int listener_;
    int wake_read_;
    int wake_write_;
    std::thread thread_; // last: it starts once the rest is set
};

// Closes what it holds unless released.
struct Fds {
    int folder = -1;
    int lock = -1;
    int listener = -1;
    int wake[2] = {-1, -1};
    ~Fds() {
        for (const int fd : {folder, lock, listener, wake[0], wake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

// Asks the copy listening on the folder's socket to show its window; `asked` once it took the
// request. Called under the start lock, which `release_start` lets go of once connected.
InstanceClaim ask_first_copy(int folder_fd, const std::function<void()>& release_start) {
    InstanceClaim claim;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        release_start();
        return claim;
    }
    const sockaddr_un address = socket_address(folder_fd);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    release_start();
    claim.asked = connected && write_whole(fd, REQUEST) && read_exactly(fd, ACKNOWLEDGEMENT);
    if (claim.asked) {
        claim.reply = read_reply(fd);
    }
    ::close(fd);
    return claim;
}

} // namespace

Result<InstanceClaim> claim_single_instance(std::string_view, const std::string& folder) {
    // The settings folder may not exist before the first save; the claim needs it now.
    HALVORO_TRY(create_directories(folder));
    Fds fds;
    fds.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds.folder < 0) {
        return fail(last_os_error_text());
    }
    // Close-on-exec everywhere: a child left running (the relay) must not keep the claim.
    fds.lock = ::openat(fds.folder, LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fds.lock < 0) {
        return fail(last_os_error_text());
    }
    if (!lock_byte(fds.lock, START_BYTE, true)) {
        return fail(last_os_error_text());
    }
    bool start_held = true;
    const auto release_start = [&] {
        if (start_held) {
            unlock_byte(fds.lock, START_BYTE);
            start_held = false;
        }
    };

    if (!lock_byte(fds.lock, CLAIM_BYTE, false)) {
        if (errno != EAGAIN && errno != EACCES) {
            const std::string error = last_os_error_text();
            release_start();
            return fail(error);
        }
        return ask_first_copy(fds.folder, release_start);
    }

    // The claim is ours: a socket left there belongs to a copy that has ended.
    (void)::unlinkat(fds.folder, SOCKET_FILE, 0);
    fds.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socket_address(fds.folder);
    if (fds.listener < 0 ||
        ::bind(fds.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fds.listener, 16) != 0 || ::pipe2(fds.wake, O_CLOEXEC) != 0) {
        const std::string error = last_os_error_text();
        (void)::unlinkat(fds.folder, SOCKET_FILE, 0);
        release_start();
        return fail(error);
    }
    release_start();

    InstanceClaim claim;
    claim.first = std::make_unique<LinuxSingleInstance>(fds.folder, fds.lock, fds.listener,
                                                        fds.wake[0], fds.wake[1]);
    fds.folder = fds.lock = fds.listener = fds.wake[0] = fds.wake[1] = -1;
    return claim;
}

} // namespace halvoro::platform
