#pragma once

#include <httplib.h>

#include <chrono>

namespace halvoro::desktop::host {

// The library's server with two changes:
// - A request must arrive whole, head and body, within `deadline` of the moment the server
//   starts waiting for it, on a new connection or a kept one. A client that trickles its head
//   in, or holds a connection open without a request, loses the connection instead of keeping
//   a worker for ever. Handlers run without a deadline: a held bridge call waits for minutes.
// - It never compresses a reply. The library (built with Brotli and zlib) would compress
//   every text reply again for a client that offers either; the request's Accept-Encoding is
//   moved out of its sight, under OFFERED_ENCODINGS, before the handlers run, so a reply goes
//   out as its handler wrote it, Content-Encoding included.
class DeadlineServer final : public httplib::Server {
public:
    // The client's Accept-Encoding, its lines joined by ", ", as the handlers see it.
    static constexpr const char* OFFERED_ENCODINGS = "X-Halvoro-Offered-Encoding";

    explicit DeadlineServer(std::chrono::milliseconds deadline) : deadline_(deadline) {}

    // For a handler or content provider, on the worker that serves its connection: whether the
    // client has closed its end or the connection has broken. Does not wait. Data the client
    // sent that nobody has read yet does not count.
    static bool client_has_gone();

private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds deadline_;
};

} // namespace halvoro::desktop::host
