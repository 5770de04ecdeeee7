#include "shell/desktop/host/browser_host.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "platform/system.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop/host/deadline_server.hpp"
#include "shell/fatal.hpp"
#include "shell/json.hpp"
#include "shell/post_queue.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace halvoro::desktop::host {
namespace {

using namespace shell;

using namespace std::chrono_literals;

// Enough workers for a browser's six connections per host, the event streams, a connect that
// holds its request for minutes and a test's own requests beside them. A slow client holds
// one for REQUEST_DEADLINE at most.
constexpr std::size_t SERVER_THREADS = 32;
static_assert(MAX_EVENT_STREAMS < SERVER_THREADS / 2);
constexpr std::size_t MAX_CALL_BYTES = 16 * 1024 * 1024;
// A comment line on an idle event stream, so a connection that broke without a word ends its
// worker at the failed write.
constexpr auto EVENT_STREAM_HEARTBEAT = 15s;
// How often a waiting event stream looks whether its client has gone: nothing wakes it for
// that, and a reloaded page's new stream needs the slot at once.
constexpr auto CLIENT_CHECK = 50ms;
// Channel messages kept while no event stream is open: the page opens its stream together
// with the call that starts pushing, so the first messages may come before it connects.
constexpr std::size_t MAX_BACKLOG = 1024;
constexpr int TOKEN_WORDS = 8; // 8 × 32 bits

Result<std::string> random_token() {
    try {
        std::random_device device;
        static constexpr char HEX[] = "0123456789abcdef";
        std::string token;
        for (int i = 0; i < TOKEN_WORDS; ++i) {
            const auto word = static_cast<std::uint32_t>(device());
            for (int shift = 28; shift >= 0; shift -= 4) {
                token += HEX[(word >> shift) & 0xF];
            }
        }
        return token;
    } catch (const std::exception& e) {
        return fail(fill("no random source for the bridge token: {}", e.what()));
    }
}

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return diff == 0;
}

// A weight of an Accept-Encoding element ("q=" is 0 to 1, three decimals at most) above 0; one
// that is not a weight refuses as 0 does.
bool positive_weight(std::string_view weight) {
    if (weight.empty() || (weight[0] != '0' && weight[0] != '1')) {
        return false;
    }
    const std::string_view decimals = weight.substr(1);
    if (!decimals.empty() && (decimals[0] != '.' || decimals.size() > 4)) {
        return false;
    }
    bool above_zero = weight[0] == '1';
    for (const char digit : decimals.substr(decimals.empty() ? 0 : 1)) {
        if (digit < '0' || digit > '9' || (weight[0] == '1' && digit != '0')) {
            return false;
        }
        above_zero = above_zero || digit != '0';
    }
    return above_zero;
}

// Whether the client takes Brotli by its Accept-Encoding: "br" named with a weight above 0,
// or, when not named, "*" so. Names and "q" in any case; any element that refuses wins.
bool accepts_brotli(std::string_view offered) {
    std::optional<bool> named;
    std::optional<bool> any;
    while (!offered.empty()) {
        const std::size_t comma = offered.find(',');
        std::string_view element = offered.substr(0, comma);
        offered.remove_prefix(comma == std::string_view::npos ? offered.size() : comma + 1);
        const std::size_t semicolon = element.find(';');
        const std::string_view coding = trim_ascii(element.substr(0, semicolon), SPACE_AND_TAB);
        bool taken = true;
        element.remove_prefix(semicolon == std::string_view::npos ? element.size() : semicolon);
        while (!element.empty()) {
            element.remove_prefix(1); // the ';'
            const std::size_t next = element.find(';');
            const std::string_view parameter = trim_ascii(element.substr(0, next), SPACE_AND_TAB);
            element.remove_prefix(next == std::string_view::npos ? element.size() : next);
            if (parameter.size() >= 2 && equals_ascii_ignoring_case(parameter.substr(0, 2), "q=")) {
                taken = taken && positive_weight(trim_ascii(parameter.substr(2), SPACE_AND_TAB));
            }
        }
        std::optional<bool>* verdict = equals_ascii_ignoring_case(coding, "br") ? &named
                                       : coding == "*"                          ? &any
                                                                                : nullptr;
        if (verdict != nullptr) {
            *verdict = verdict->value_or(true) && taken;
        }
    }
    return named ? *named : any.value_or(false);
}

void answer(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(std::string(text), "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

} // namespace

class BrowserHost final : public Desktop {
public:
    BrowserHost(BrowserHostOptions options, std::string token)
        : options_(std::move(options)), token_(std::move(token)),
          server_(options_.request_deadline) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
        server_.set_payload_max_length(MAX_CALL_BYTES);
        // The library writes a reply's headers and body apart; with Nagle's algorithm the body
        // of a kept-alive request waits for the browser's delayed acknowledgement (40 ms).
        server_.set_tcp_nodelay(true);
        // The library's default, SO_REUSEPORT, would let a second host bind the same port and
        // take half of the page's requests; a restart still rebinds at once.
        server_.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        add_routes();
    }

    ~BrowserHost() override { stop_server(); }

    Status bind() {
        const std::string address(BROWSER_HOST_ADDRESS);
        if (options_.port == 0) {
            port_ = server_.bind_to_any_port(address);
        } else {
            port_ = server_.bind_to_port(address, options_.port) ? options_.port : -1;
        }
        if (port_ <= 0) {
            return fail(fill("cannot listen on {}:{}", address, options_.port));
        }
        origin_ = fill("http://{}:{}", address, port_);
        return ok();
    }

    // Desktop
    int run(DesktopEvents& events) override;
    void post(std::function<void()> work) override;
    bool quit(int status) override;
    std::string local_origin() override { return origin_; }
    Result<std::string> resource_dir() override { return platform::executable_dir(); }
    Result<std::unique_ptr<DesktopWindow>> create_window(const WindowConfig& config,
                                                         const Icon& icon) override;
    Status create_tray(const TrayDescription& tray) override;

private:
    class Window;

    struct WindowModel {
        std::string title;
        bool visible = false;
        bool focused = false;
        int width = 0;
        int height = 0;
    };
    struct PendingCall {
        std::optional<std::string> reply;
    };
    struct EventStream {
        std::deque<std::string> messages;
        bool greeted = false; // the stream's own worker only
    };

    void add_routes();
    void start_server();
    void stop_server();
    bool authorised(const httplib::Request& req, bool query_token_allowed) const;
    std::string caller_origin(const httplib::Request& req) const;
    // Runs the work on the loop and waits until it has run; false when the loop ended first.
    bool run_on_loop(std::function<void()> work);
    bool quit_asked();
    void to_page(std::string text);

    void serve_asset(const httplib::Request& req, httplib::Response& res);
    void serve_bridge(const httplib::Request& req, httplib::Response& res);
    void serve_events(const httplib::Request& req, httplib::Response& res);
    void serve_window(const httplib::Request& req, httplib::Response& res);
    void serve_tray(const httplib::Request& req, httplib::Response& res);
    void serve_close(const httplib::Request& req, httplib::Response& res);

    BrowserHostOptions options_;
    const std::string token_;
    int port_ = -1;
    std::string origin_;
    DeadlineServer server_;
    std::thread server_thread_;
    std::atomic<bool> listen_ended_ = false;
    // Set before the server's thread starts, so every handler sees it.
    DesktopEvents* events_ = nullptr;

    PostQueue posted_;
    std::mutex loop_mutex_; // never held around a call into posted_, whose wake-up takes it
    std::condition_variable loop_changed_;
    bool woken_ = false; // work arrived at an empty queue
    std::optional<int> quit_status_;
    bool ended_ = false;

    // What the development endpoints show and check.
    std::mutex model_mutex_;
    std::map<std::string, WindowModel, std::less<>> windows_;
    std::optional<TrayDescription> tray_;

    std::mutex bridge_mutex_;
    std::condition_variable bridge_changed_;
    std::map<std::string, std::shared_ptr<PendingCall>> pending_; // by the call's id as JSON
    std::vector<std::shared_ptr<EventStream>> streams_;
    std::deque<std::string> backlog_;
    bool stopping_ = false;
};

// ---- The window "main", modelled --------------------------------------------------------------

class BrowserHost::Window final : public DesktopWindow {
public:
    Window(BrowserHost& host, std::string label) : host_(host), label_(std::move(label)) {}

    Result<bool> is_visible() override {
        bool visible = false;
        auto status = with_model([&](WindowModel& w) { visible = w.visible; });
        return status ? Result<bool>(visible) : fail(status.error());
    }
    Status show() override {
        return with_model([](WindowModel& w) { w.visible = true; });
    }
    Status hide() override {
        return with_model([](WindowModel& w) {
            w.visible = false;
            w.focused = false;
        });
    }
    Status set_focus() override {
        return with_model([](WindowModel& w) { w.focused = true; });
    }
    Result<std::string> title() override {
        std::string title;
        auto status = with_model([&](WindowModel& w) { title = w.title; });
        return status ? Result<std::string>(title) : fail(status.error());
    }
    Status set_size(int width, int height) override {
        return with_model([&](WindowModel& w) {
            w.width = width;
            w.height = height;
        });
    }
    Status destroy() override {
        std::lock_guard lock(host_.model_mutex_);
        host_.windows_.erase(label_);
        return ok();
    }
    void post_to_page(std::string text) override { host_.to_page(std::move(text)); }

private:
    template <class F> Status with_model(F change) {
        std::lock_guard lock(host_.model_mutex_);
        const auto it = host_.windows_.find(label_);
        if (it == host_.windows_.end()) {
            return fail(fill("window not found: {}", label_));
        }
        change(it->second);
        return ok();
    }

    BrowserHost& host_;
    std::string label_;
};

// ---- Loop ---------------------------------------------------------------------------------------

int BrowserHost::run(DesktopEvents& events) {
    events_ = &events;
    start_server();
    events.ready();
    const std::string line = fill("HALVORO_URL={}/#token={}", origin_, token_);
    if (options_.announce) {
        options_.announce(line);
    } else {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    posted_.open([this] {
        std::lock_guard lock(loop_mutex_);
        woken_ = true;
        loop_changed_.notify_all();
    });
    int status = 0;
    for (;;) {
        {
            std::unique_lock lock(loop_mutex_);
            loop_changed_.wait(lock, [&] { return quit_status_ || woken_; });
            if (quit_status_) {
                status = *quit_status_;
                ended_ = true;
                loop_changed_.notify_all();
                break;
            }
            woken_ = false;
        }
        posted_.run_pending([this] { return quit_asked(); });
    }
    posted_.end();
    stop_server();
    return status;
}

bool BrowserHost::quit_asked() {
    std::lock_guard lock(loop_mutex_);
    return quit_status_.has_value();
}

void BrowserHost::post(std::function<void()> work) {
    posted_.post(std::move(work));
}

bool BrowserHost::quit(int status) {
    std::lock_guard lock(loop_mutex_);
    if (ended_) {
        return false;
    }
    if (!quit_status_) {
        quit_status_ = status;
    }
    loop_changed_.notify_all();
    return true;
}

bool BrowserHost::run_on_loop(std::function<void()> work) {
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(loop_mutex_);
        if (ended_) {
            return false;
        }
    }
    // Posted outside the loop's lock, which the queue's wake-up takes.
    posted_.post([this, done, work = std::move(work)] {
        work();
        std::lock_guard inner(loop_mutex_);
        *done = true;
        loop_changed_.notify_all();
    });
    std::unique_lock lock(loop_mutex_);
    loop_changed_.wait(lock, [&] { return *done || ended_; });
    return *done;
}

Result<std::unique_ptr<DesktopWindow>> BrowserHost::create_window(const WindowConfig& config,
                                                                  const Icon&) {
    std::lock_guard lock(model_mutex_);
    if (windows_.contains(config.label)) {
        return fail(fill("a window labelled {} exists already", config.label));
    }
    windows_[config.label] = {config.title, config.visible, false, config.width, config.height};
    return std::unique_ptr<DesktopWindow>(std::make_unique<Window>(*this, config.label));
}

Status BrowserHost::create_tray(const TrayDescription& tray) {
    std::lock_guard lock(model_mutex_);
    tray_ = tray;
    return ok();
}

// ---- Server ------------------------------------------------------------------------------------

void BrowserHost::start_server() {
    server_thread_ = std::thread([this] {
        server_.listen_after_bind();
        listen_ended_ = true;
    });
    // stop() only reaches a server that has started listening, and the ready line promises
    // one that answers. A listen that fails at once ends the wait too.
    while (!server_.is_running() && !listen_ended_) {
        std::this_thread::yield();
    }
    if (!server_.is_running()) {
        shell::fatal(fill("cannot serve on {}", origin_));
    }
}

void BrowserHost::stop_server() {
    {
        std::lock_guard lock(bridge_mutex_);
        stopping_ = true;
        bridge_changed_.notify_all();
    }
    if (server_thread_.joinable()) {
        server_.stop();
        server_thread_.join();
    }
}

void BrowserHost::add_routes() {
    const auto route =
        [this](void (BrowserHost::*serve)(const httplib::Request&, httplib::Response&)) {
            return [this, serve](const httplib::Request& req, httplib::Response& res) {
                (this->*serve)(req, res);
            };
        };
    server_.Post("/__bridge", route(&BrowserHost::serve_bridge));
    server_.Get("/__events", route(&BrowserHost::serve_events));
    server_.Get("/__dev/window", route(&BrowserHost::serve_window));
    server_.Post("/__dev/tray", route(&BrowserHost::serve_tray));
    server_.Post("/__dev/close", route(&BrowserHost::serve_close));
    server_.Get("/.*", route(&BrowserHost::serve_asset));
}

bool BrowserHost::authorised(const httplib::Request& req, bool query_token_allowed) const {
    const std::string header(TOKEN_HEADER);
    if (req.has_header(header.c_str())) {
        return same_secret(req.get_header_value(header.c_str()), token_);
    }
    return query_token_allowed && req.has_param("token") &&
           same_secret(req.get_param_value("token"), token_);
}

// The browser names the calling page's origin in Origin on every POST; without it only the
// fetch metadata or the referrer can say the call comes from the host's own page. Anything
// else reaches the shell as a foreign (or empty) origin, which it refuses.
std::string BrowserHost::caller_origin(const httplib::Request& req) const {
    if (req.has_header("Origin")) {
        return req.get_header_value("Origin");
    }
    if (req.has_header("Sec-Fetch-Site")) {
        return req.get_header_value("Sec-Fetch-Site") == "same-origin" ? origin_ : "";
    }
    if (req.has_header("Referer")) {
        const auto origin = shell::origin_of_url(req.get_header_value("Referer"));
        return origin ? origin->text() : "";
    }
    return "";
}

void BrowserHost::serve_asset(const httplib::Request& req, httplib::Response& res) {
    // The host's own paths never fall back to the page.
    if (req.path.starts_with("/__")) {
        answer(res, 404, "not found");
        return;
    }
    // The raw target: the shell's lookup does its own percent-decoding.
    const std::string path = req.target.substr(0, req.target.find_first_of("?#"));
    // The stream as it is kept when the client decodes Brotli; decoded here for any other.
    if (accepts_brotli(req.get_header_value(DeadlineServer::OFFERED_ENCODINGS))) {
        if (auto stored = events_->stored_asset(path)) {
            res.set_header("Cache-Control", "no-cache");
            res.set_header("Vary", "Accept-Encoding");
            res.set_header("Content-Encoding", "br");
            res.set_content(reinterpret_cast<const char*>(stored->brotli.data()),
                            stored->brotli.size(), stored->mime_type);
            return;
        }
    }
    auto asset = events_->asset(path);
    if (!asset) {
        answer(res, 404, "not found");
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    res.set_content(std::move(asset->bytes), asset->mime_type);
}

void BrowserHost::serve_bridge(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, false)) {
        answer(res, 403, "forbidden");
        return;
    }
    // The one parse of the call: the shell takes it as it is.
    auto call = parse_call(req.body);
    if (!call && !call.error().id) {
        answer(res, 400, "a call is a JSON object with a numeric id");
        return;
    }
    if (!call) {
        res.set_content(encode_reply(*call.error().id, false, call.error().text),
                        "application/json");
        return;
    }
    const std::string key = call->id.dump();
    auto pending = std::make_shared<PendingCall>();
    {
        std::lock_guard lock(bridge_mutex_);
        if (stopping_) {
            answer(res, 503, "the program has ended");
            return;
        }
        if (!pending_.emplace(key, pending).second) {
            answer(res, 409, fill("a call with the id {} is still pending", key));
            return;
        }
    }
    post([this, origin = caller_origin(req),
          taken = std::make_shared<BridgeCall>(std::move(*call))] {
        events_->page_call("main", origin, std::move(*taken));
    });
    std::unique_lock lock(bridge_mutex_);
    bridge_changed_.wait(lock, [&] { return pending->reply || stopping_; });
    if (!pending->reply) {
        pending_.erase(key);
        lock.unlock();
        answer(res, 503, "the program has ended");
        return;
    }
    res.set_content(std::move(*pending->reply), "application/json");
}

// Event-loop thread: a reply settles the request waiting under its id; a channel message goes
// to every open event stream.
void BrowserHost::to_page(std::string text) {
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) {
        return;
    }
    std::lock_guard lock(bridge_mutex_);
    if (message.contains("channel")) {
        if (streams_.empty()) {
            backlog_.push_back(std::move(text));
            if (backlog_.size() > MAX_BACKLOG) {
                backlog_.pop_front();
            }
        } else {
            for (const auto& stream : streams_) {
                stream->messages.push_back(text);
            }
        }
    } else if (message.contains("id")) {
        const auto it = pending_.find(message["id"].dump());
        if (it == pending_.end()) {
            return; // its request has gone
        }
        it->second->reply = std::move(text);
        pending_.erase(it);
    }
    bridge_changed_.notify_all();
}

void BrowserHost::serve_events(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, true)) {
        answer(res, 403, "forbidden");
        return;
    }
    auto stream = std::make_shared<EventStream>();
    {
        std::lock_guard lock(bridge_mutex_);
        if (stopping_) {
            answer(res, 503, "the program has ended");
            return;
        }
        if (streams_.size() >= MAX_EVENT_STREAMS) {
            answer(res, 503, "too many event streams");
            return;
        }
        stream->messages.swap(backlog_);
        streams_.push_back(stream);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
            // At once, so the client knows it is subscribed before anything is pushed.
            if (!stream->greeted) {
                stream->greeted = true;
                return sink.write(": open\n\n", 8);
            }
            std::deque<std::string> batch;
            {
                const auto heartbeat = std::chrono::steady_clock::now() + EVENT_STREAM_HEARTBEAT;
                const auto woken = [&] { return stopping_ || !stream->messages.empty(); };
                std::unique_lock lock(bridge_mutex_);
                while (!bridge_changed_.wait_for(lock, CLIENT_CHECK, woken) &&
                       std::chrono::steady_clock::now() < heartbeat) {
                    if (DeadlineServer::client_has_gone()) {
                        return false; // ends the response; the releaser frees the slot
                    }
                }
                if (stopping_) {
                    lock.unlock();
                    sink.done();
                    return true;
                }
                batch.swap(stream->messages);
            }
            std::string chunk = batch.empty() ? ": keep-alive\n\n" : "";
            for (const std::string& message : batch) {
                chunk += "data: " + message + "\n\n"; // compact JSON: one line
            }
            return sink.write(chunk.data(), chunk.size());
        },
        [this, stream](bool) {
            std::lock_guard lock(bridge_mutex_);
            std::erase(streams_, stream);
        });
}

void BrowserHost::serve_window(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, true)) {
        answer(res, 403, "forbidden");
        return;
    }
    std::lock_guard lock(model_mutex_);
    const auto it = windows_.find("main");
    if (it == windows_.end()) {
        answer(res, 404, "no window main");
        return;
    }
    const WindowModel& w = it->second;
    answer_json(res, 200,
                {{"visible", w.visible},
                 {"focused", w.focused},
                 {"title", w.title},
                 {"width", w.width},
                 {"height", w.height}});
}

void BrowserHost::serve_tray(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, true)) {
        answer(res, 403, "forbidden");
        return;
    }
    const Json body = Json::parse(req.body, nullptr, false);
    const bool menu = body.is_object() && body.contains("menu") && body["menu"].is_string();
    const bool icon = body.is_object() && body.contains("icon") && body["icon"].is_string();
    if (menu == icon) {
        answer(res, 400, R"(give {"menu": "<item id>"} or {"icon": "left"|"right"|"middle"})");
        return;
    }
    std::function<void()> work;
    {
        std::lock_guard lock(model_mutex_);
        if (!tray_) {
            answer(res, 409, "there is no tray icon yet");
            return;
        }
        if (menu) {
            const std::string id = body["menu"];
            const auto& entries = tray_->menu.entries;
            const bool known = std::ranges::any_of(entries, [&](const MenuEntry& entry) {
                const auto* item = std::get_if<MenuItem>(&entry);
                return item && item->id == id;
            });
            if (!known) {
                answer(res, 404, fill("the tray menu has no item {}", id));
                return;
            }
            work = [this, id] { events_->menu_event(id); };
        }
    }
    if (icon) {
        const std::string name = body["icon"];
        const std::map<std::string, MouseButton, std::less<>> buttons = {
            {"left", MouseButton::left},
            {"right", MouseButton::right},
            {"middle", MouseButton::middle}};
        const auto button = buttons.find(name);
        if (button == buttons.end()) {
            answer(res, 400, fill("no mouse button {}", name));
            return;
        }
        // A click as a desktop reports it: press, then release.
        work = [this, b = button->second] {
            events_->tray_icon_event({TrayIconEvent::Kind::click, b, MouseButtonState::down});
            events_->tray_icon_event({TrayIconEvent::Kind::click, b, MouseButtonState::up});
        };
    }
    if (!run_on_loop(std::move(work))) {
        answer(res, 503, "the program has ended");
        return;
    }
    res.status = 204;
}

void BrowserHost::serve_close(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, true)) {
        answer(res, 403, "forbidden");
        return;
    }
    auto closed = std::make_shared<bool>(false);
    if (!run_on_loop([this, closed] { *closed = events_->close_requested("main"); })) {
        answer(res, 503, "the program has ended");
        return;
    }
    answer_json(res, 200, {{"closed", *closed}});
}

Result<std::unique_ptr<Desktop>> make_browser_host(BrowserHostOptions options) {
    auto token = random_token();
    if (!token) {
        return fail(token.error());
    }
    auto host = std::make_unique<BrowserHost>(std::move(options), std::move(*token));
    if (auto status = host->bind(); !status) {
        return fail(status.error());
    }
    return std::unique_ptr<Desktop>(std::move(host));
}

} // namespace halvoro::desktop::host
