/*
 * Runs the scripted server. The constructor opens a loopback listener and starts an accept thread,
 * which starts one worker per connection. Each worker parses requests, records them under mutex_,
 * gets a Reply from the handler under handler_mutex_, writes its bytes, and then keeps the
 * connection, closes it, parks until shutdown, or resets it. The destructor sets stopping_, shuts
 * down open connections, wakes parked workers and the blocked accept, and joins every thread
 * before closing the listener.
 */
#include "api/loopback_server.hpp"

#include "api/loopback_socket.hpp"
#include "common/text.hpp"

#include <cstdlib>
#include <stdexcept>

namespace halvoro::testing {

// Matches names case-insensitively in arrival order, so among duplicates only the first value is
// returned; no match gives nullopt.
std::optional<std::string> Received::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ascii_ignoring_case(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

Reply reply(int status, std::string body, std::vector<platform::HttpHeader> headers) {
    Reply r;
    // The reason phrase is always "Scripted", e.g. reply(404) starts with "HTTP/1.1 404 Scripted".
    r.bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& h : headers) {
        r.bytes += h.name + ": " + h.value + "\r\n";
    }
    // Content-Length always goes last and comes from body.size(), e.g. body "conf" gives
    // "Content-Length: 4\r\n\r\nconf".
    r.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

Reply drop() {
    return Reply{{}, Reply::Then::close};
}

Reply hang() {
    return Reply{{}, Reply::Then::hang};
}

// The head promises `length` bytes but only `sent` follows. For example, cut_body(200, "[Inter",
// 50, hang) writes 6 of 50 bytes, so the client waits for 44 that never come.
Reply cut_body(int status, std::string sent, std::size_t length, Reply::Then then) {
    return Reply{"HTTP/1.1 " + std::to_string(status) +
                     " Scripted\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + sent,
                 then};
}

// listen_loopback fills port_, so url() works once the constructor returns. A failed listen throws
// before any thread exists.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = sock::listen_loopback(port_);
    if (listener_ == sock::invalid) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    {
        // stopping_ is set under the lock, so accept_loop adds no worker after this block and the
        // wait in serve sees the flag.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto c : connections_) {
            sock::shutdown_both(c);
        }
    }
    stopped_cv_.notify_all();
    // Wakes the blocked accept on every system.
    const auto wake = sock::connect_loopback(port_);
    // The wake connection must exist before the join, because accept_one blocks until some
    // connection arrives.
    acceptor_.join();
    if (wake != sock::invalid) {
        sock::close_socket(wake);
    }
    // Workers are joined only after the acceptor has returned, so workers_ no longer grows.
    for (auto& w : workers_) {
        w.join();
    }
    sock::close_socket(listener_);
}

std::string LoopbackServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<Received> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Only stopping_ ends the loop, and a failed accept is skipped. A connection accepted during
// shutdown, such as the destructor's wake connection, is closed instead of served.
void LoopbackServer::accept_loop() {
    for (;;) {
        const auto c = sock::accept_one(listener_);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (c != sock::invalid) {
                sock::close_socket(c);
            }
            return;
        }
        if (c == sock::invalid) {
            continue;
        }
        connections_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
    }
}

namespace {

// Reads one request (headers, then a Content-Length body); false at the end of the stream.
bool read_request(sock::Socket c, std::string& buffer, Received& out) {
    char chunk[4096];
    std::size_t head_end;
    // Reads until the blank line. Bytes past it stay in buffer as the body or the start of the
    // next request.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const long n = sock::receive(c, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    std::size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    // Splits the first line at its first two spaces, e.g. "GET /api/me HTTP/1.1" gives method
    // "GET" and target "/api/me".
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    out.method = line.substr(0, sp1);
    out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    // The last header line has no "\r\n", because the head was cut before "\r\n\r\n", hence the
    // npos length.
    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string h = head.substr(start, pos == std::string::npos ? pos : pos - start);
        const auto colon = h.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = h.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        out.headers.push_back({h.substr(0, colon), value});
        // Only Content-Length sizes the body, and a later one overrides an earlier one.
        // Non-numeric text gives 0, so the body is empty.
        if (equals_ascii_ignoring_case(out.headers.back().name, "content-length")) {
            length = std::strtoul(value.c_str(), nullptr, 10);
        }
    }
    // A stream that ends mid-body counts as no request.
    while (buffer.size() < length) {
        const long n = sock::receive(c, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    out.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

} // namespace

void LoopbackServer::serve(std::intptr_t c) {
    std::string buffer;
    bool reset = false;
    for (;;) {
        Received request;
        if (!read_request(c, buffer, request)) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so requests() lists requests whose reply drops or
            // hangs.
            requests_.push_back(request);
        }
        Reply r;
        {
            // Serialises handler calls across workers, so a script's counter needs no locking of
            // its own.
            std::lock_guard lock(handler_mutex_);
            r = handler_(request);
        }
        // drop() and hang() have empty bytes and send nothing; a failed send ends the connection.
        if (!r.bytes.empty() && !sock::send_all(c, r.bytes)) {
            break;
        }
        if (r.then == Reply::Then::close) {
            break;
        }
        if (r.then == Reply::Then::hang) {
            std::unique_lock lock(mutex_);
            stopped_cv_.wait(lock, [this] { return stopping_; });
            break;
        }
        if (r.then == Reply::Then::reset) {
            reset = true;
            break;
        }
    }
    std::lock_guard lock(mutex_);
    // Removed under the lock so the destructor never shuts down a socket already closed here.
    std::erase(connections_, c);
    if (reset) {
        sock::reset_socket(c); // an orderly shutdown first would end the stream normally
    } else {
        sock::shutdown_both(c);
        sock::close_socket(c);
    }
}

} // namespace halvoro::testing
