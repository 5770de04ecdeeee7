#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for the request tests: each request goes to the
// handler, whose reply is written byte for byte, so tests can send what a library-made
// server would refuse to (raw Set-Cookie bytes, a dropped connection, no answer at all).

#include "platform/http.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvoro::testing {

struct Received {
    std::string method;
    std::string target;
    std::vector<platform::HttpHeader> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    // After the bytes: wait for the next request, close, wait until the server stops, or
    // close with a reset.
    enum class Then { keep_open, close, hang, reset };
    std::string bytes;
    Then then = Then::keep_open;
};

// A complete reply with Content-Length; `headers` go out in the order given.
Reply reply(int status, std::string body = {}, std::vector<platform::HttpHeader> headers = {});
// Closes the connection without answering.
Reply drop();
// Reads the request and never answers; the connection stays open until the server stops.
Reply hang();
// The head of a reply with a body of `length` bytes, and only `sent` of them, then `then`:
// a stalled body (hang), one shorter than its length (close) or a reset.
Reply cut_body(int status, std::string sent, std::size_t length, Reply::Then then);

class LoopbackServer {
public:
    using Handler = std::function<Reply(const Received&)>;

    explicit LoopbackServer(Handler handler);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    // "http://127.0.0.1:<port>", no trailing slash.
    std::string url() const;
    std::vector<Received> requests() const;

private:
    void accept_loop();
    void serve(std::intptr_t connection);

    Handler handler_;
    std::mutex handler_mutex_; // handlers need not be thread-safe
    std::intptr_t listener_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    std::vector<Received> requests_;
    std::vector<std::intptr_t> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace halvoro::testing
