#pragma once

// A client that speaks HTTP/1.1 over a plain loopback socket and keeps the reply's bytes as
// they came, so tests see what a browser sees: the head, and a body still encoded. Linux only.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::testing {

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `text` has arrived (never, when empty) or the peer has closed the connection or
// sent nothing for 20 s; what came either way.
inline std::string read_until(int fd, std::string_view text) {
    std::string received;
    for (char buffer[4096]; text.empty() || received.find(text) == std::string::npos;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20'000) <= 0) {
            break;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

struct RawReply {
    std::string head; // status line and headers, lower case
    std::string body;
    std::optional<std::string> header(std::string_view name) const {
        const std::string key = "\r\n" + std::string(name) + ":";
        const auto at = head.find(key);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const auto begin = head.find_first_not_of(' ', at + key.size());
        return head.substr(begin, head.find("\r\n", begin) - begin);
    }
};

// One request on a connection of its own, the reply read as the bytes that came, head split
// off. `stop_at` ends the read early (an event stream never ends).
inline RawReply raw_request(int port, const std::string& request, std::string_view stop_at = {}) {
    const int fd = connect_to(port);
    if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
        ADD_FAILURE() << "cannot reach 127.0.0.1:" << port;
        if (fd >= 0) {
            ::close(fd);
        }
        return {};
    }
    const std::string received = read_until(fd, stop_at);
    ::close(fd);
    const auto end = received.find("\r\n\r\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no reply head: " << received;
        return {};
    }
    std::string head = received.substr(0, end + 2);
    std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
    return {head, received.substr(end + 4)};
}

inline std::string get_request(std::string_view target, std::string_view headers) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(headers) + "Connection: close\r\n\r\n";
}

} // namespace halvoro::testing
