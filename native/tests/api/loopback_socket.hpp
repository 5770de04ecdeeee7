#pragma once

// Just enough of the sockets API for the loopback test server, one implementation per system.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvoro::testing::sock {

using Socket = std::intptr_t;
inline constexpr Socket invalid = -1;

// Listens on 127.0.0.1 at a port the system picks; gives the port.
Socket listen_loopback(std::uint16_t& port);
Socket accept_one(Socket listener);
Socket connect_loopback(std::uint16_t port);
// Bytes read, 0 at the end of the stream, negative on error.
long receive(Socket s, char* buffer, std::size_t size);
bool send_all(Socket s, std::string_view bytes);
// Wakes a thread blocked on the socket.
void shutdown_both(Socket s);
void close_socket(Socket s);
// Closes with a reset instead of an orderly end: the peer's next read fails.
void reset_socket(Socket s);

} // namespace halvoro::testing::sock
