/*
 * Implements the loopback socket helpers with POSIX sockets. Descriptors are widened to intptr_t,
 * and -1 means invalid. Every call blocks.
 */
#include "api/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvoro::testing::sock {

Socket listen_loopback(std::uint16_t& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return invalid;
    }
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port is left at 0 so bind picks a free one, and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // On any failure the socket is closed before invalid is returned.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(s);
        return invalid;
    }
    port = ntohs(addr.sin_port);
    return s;
}

Socket accept_one(Socket listener) {
    const int s = ::accept(static_cast<int>(listener), nullptr, nullptr);
    return s < 0 ? invalid : s;
}

Socket connect_loopback(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // If socket() failed, connect is skipped and the return maps the negative value to invalid.
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return invalid;
    }
    return s < 0 ? invalid : s;
}

long receive(Socket s, char* buffer, std::size_t size) {
    return static_cast<long>(::recv(static_cast<int>(s), buffer, size, 0));
}

bool send_all(Socket s, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, so
        // send_all returns false.
        const auto n = ::send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void shutdown_both(Socket s) {
    ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void close_socket(Socket s) {
    ::close(static_cast<int>(s));
}

void reset_socket(Socket s) {
    // Linger on with a zero timeout makes close drop unsent data and send a reset, so the peer's
    // next read fails instead of reaching end of stream.
    const linger abort_on_close{1, 0};
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &abort_on_close,
                 sizeof abort_on_close);
    ::close(static_cast<int>(s));
}

} // namespace halvoro::testing::sock
