/*
 * Implements the same loopback socket helpers on Winsock. Whichever of listen or connect runs
 * first starts Winsock, once per process. SOCKET handles are cast to intptr_t, and INVALID_SOCKET
 * maps to -1. Shutting down a connection also cancels its pending I/O, so a recv blocked on it
 * returns.
 */
#include "api/loopback_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace halvoro::testing::sock {
namespace {

void start_winsock() {
    // The function-local static runs WSAStartup for version 2.2 once, even with concurrent first
    // calls. Its result is not examined, so a failed start shows up as socket() returning
    // INVALID_SOCKET.
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

} // namespace

Socket listen_loopback(std::uint16_t& port) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return invalid;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Port 0 lets the system choose, and getsockname reads the choice back.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(s);
        return invalid;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(s);
}

Socket accept_one(Socket listener) {
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? invalid : static_cast<Socket>(s);
}

Socket connect_loopback(std::uint16_t port) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return invalid;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return invalid;
    }
    return static_cast<Socket>(s);
}

long receive(Socket s, char* buffer, std::size_t size) {
    // size is narrowed to int for Winsock; the server passes 4096-byte chunks.
    return ::recv(static_cast<SOCKET>(s), buffer, static_cast<int>(size), 0);
}

bool send_all(Socket s, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, so the loop resends the rest.
        const int n =
            ::send(static_cast<SOCKET>(s), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void shutdown_both(Socket s) {
    ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
    // A shut-down socket does not wake a recv already blocked on it; cancelling its I/O does.
    ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}

void close_socket(Socket s) {
    ::closesocket(static_cast<SOCKET>(s));
}

void reset_socket(Socket s) {
    // Linger on with zero time makes closesocket abort the connection with a reset rather than an
    // orderly close.
    const linger abort_on_close{1, 0};
    ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
    ::closesocket(static_cast<SOCKET>(s));
}

} // namespace halvoro::testing::sock
