/*
 * Serves each connection of an HTTP server with reads that end at a per-request deadline and stop
 * waiting once the listening socket is cleared. process_and_close_socket runs the keep-alive loop
 * on a worker thread. Before each request it arms a DeadlineStream, and it passes
 * hide_offered_encodings to process_request so that Accept-Encoding moves to a header of its own
 * name. Every read and write waits through wait_for, which polls in slices so that a stop is seen
 * within STOP_CHECK. The thread-local serving socket lets client_has_gone, called on that same
 * worker, check whether the peer hung up.
 */
#include "shell/desktop/host/deadline_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace halvoro::desktop::host {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a read that waits looks whether the server is stopping.
constexpr auto STOP_CHECK = 50ms;

// The connection this worker serves, for client_has_gone().
thread_local socket_t serving = INVALID_SOCKET;
constexpr std::size_t READ_BUFFER_BYTES = 4096; // the library reads a head byte by byte

// Waits until the socket is ready for `events` (or has hung up: the next call says which);
// false at `until`, and, when `listening` is given, once the server stops.
bool wait_for(int sock, short events, Clock::time_point until,
              const std::atomic<socket_t>* listening) {
    for (;;) {
        // The time left is recomputed on each turn, so a poll interrupted by a signal resumes with
        // only the remainder; ceil turns 0.3 ms into 1 ms rather than a zero-timeout poll.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        // A stopping server shows as the listening socket becoming INVALID_SOCKET; with 50 ms
        // slices a waiting read notices within about 50 ms.
        if (left <= 0ms || (listening != nullptr && *listening == INVALID_SOCKET)) {
            return false;
        }
        pollfd fd{sock, events, 0};
        const auto slice =
            listening != nullptr ? std::min<std::chrono::milliseconds>(left, STOP_CHECK) : left;
        // poll reports POLLHUP and POLLERR without being asked, so a hung-up peer also yields true
        // here, and the following recv or send gives the outcome.
        const int ready = ::poll(&fd, 1, static_cast<int>(slice.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Copies into the family's own struct instead of casting; for any other family ip becomes empty
// and port keeps its old value.
void describe(const sockaddr_storage& address, std::string& ip, int& port) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
        port = ntohs(v6.sin6_port);
    }
    ip = text.data();
}

// A connection whose reads end at a deadline, re-armed for each request.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, std::chrono::microseconds write_timeout,
                   const std::atomic<socket_t>& listening)
        : sock_(sock), write_timeout_(write_timeout), listening_(listening) {}

    void arm(Clock::time_point deadline) { deadline_ = deadline; }
    bool request_arrives() const { return is_readable(); }

    bool is_readable() const override {
        // Buffered bytes count as readable even past the deadline, so a request the client sent
        // along with the previous one is still served.
        return begin_ < end_ || wait_for(sock_, POLLIN, deadline_, &listening_);
    }
    // Not bound to the server's stop: a held call still gets its answer while it stops.
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT, Clock::now() + write_timeout_, nullptr);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_) {
            if (!is_readable()) {
                return -1;
            }
            // A read at least as large as the buffer goes straight to recv; smaller reads fill the
            // buffer once, so 4096 one-byte head reads cost a single recv.
            if (size >= buffer_.size()) {
                return receive(ptr, size);
            }
            const ssize_t got = receive(buffer_.data(), buffer_.size());
            // 0 (peer closed) and -1 pass through to the library unchanged.
            if (got <= 0) {
                return got;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        ssize_t sent = 0;
        do {
            // A single send, which may be partial; the library receives the count sent, and
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
            sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }
    socket_t socket() const override { return sock_; }

private:
    ssize_t receive(char* into, std::size_t size) {
        ssize_t got = 0;
        do {
            got = ::recv(sock_, into, size, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    socket_t sock_;
    std::chrono::microseconds write_timeout_;
    const std::atomic<socket_t>& listening_;
    // Set to construction time; arm must set it before use, or an empty buffer reads as not
    // readable at once.
    Clock::time_point deadline_ = Clock::now();
    std::array<char, READ_BUFFER_BYTES> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Leaves the library nothing to choose a compression by; a client's own header of the name
// the handlers read is dropped first.
void hide_offered_encodings(httplib::Request& req) {
    // Erased first so that a client cannot supply this header directly; then every Accept-Encoding
    // line is joined, e.g. "gzip" and "br" become "gzip, br".
    req.headers.erase(DeadlineServer::OFFERED_ENCODINGS);
    std::string offered;
    const auto [first, last] = req.headers.equal_range("Accept-Encoding");
    for (auto it = first; it != last; ++it) {
        offered += (offered.empty() ? "" : ", ") + it->second;
    }
    req.headers.erase("Accept-Encoding");
    if (!offered.empty()) {
        req.headers.emplace(DeadlineServer::OFFERED_ENCODINGS, std::move(offered));
    }
}

} // namespace

bool DeadlineServer::client_has_gone() {
    // Only the worker inside process_and_close_socket has a socket here; any other thread gets
    // false.
    if (serving == INVALID_SOCKET) {
        return false;
    }
    pollfd fd{serving, POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // POLLHUP and POLLERR come back even though only POLLRDHUP was requested.
    return ready > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool DeadlineServer::process_and_close_socket(socket_t sock) {
    serving = sock;
    const auto write_timeout =
        std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
    DeadlineStream stream(sock, write_timeout, svr_sock_);
    bool ok = false;
    // The library's keep-alive loop, with the deadline armed for each request.
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        // The deadline counts from when the wait starts, so an idle keep-alive connection is
        // closed after it too, not only a slow request.
        stream.arm(Clock::now() + deadline_);
        if (!stream.request_arrives()) {
            break;
        }
        bool connection_closed = false;
        // left == 1 marks the last request the count allows, so that one closes the connection.
        ok = process_request(stream, left == 1, connection_closed, hide_offered_encodings);
        if (!ok || connection_closed) {
            break;
        }
    }
    // Cleared before closing so that client_has_gone on this thread never polls a closed or reused
    // descriptor.
    serving = INVALID_SOCKET;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    // False when no request arrived at all or the last one processed failed.
    return ok;
}

} // namespace halvoro::desktop::host
