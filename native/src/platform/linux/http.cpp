/*
 * Sends HTTP requests through libcurl, using a fresh easy handle for each call and one share for
 * connections, DNS results and TLS sessions. send builds the header list, sets the handle's
 * options and runs the transfer. The header and body callbacks fill an Exchange on send's stack,
 * and each new status line resets it, so only the final reply survives. Streaming callers get
 * on_head once the final head is in and on_chunk for each piece of its body; other callers get the
 * body gathered in the response. make_http_client hands out a client only once its init has
 * succeeded.
 */
#include "platform/http.hpp"

#include "common/text.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace halvoro::platform {
namespace {

// Redirect statuses that libcurl follows when a Location is given.
bool is_followed_redirect(long status) {
    // 300 and 304 are not listed, so a reply with either of them ends the exchange even when it
    // carries a Location.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Shared by on_header and on_body for one transfer. request is borrowed from send, and response
// holds only the latest reply's status, headers and gathered body.
struct Exchange {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    // Marks that the current reply has a Location. With a listed status, this means libcurl will
    // leave the reply for the next request.
    bool has_location = false;
    // The status line and headers of the final reply have all arrived.
    bool final_headers = false;
};

// libcurl calls this for each status line, header line and blank line that ends a head, across
// every reply, including 1xx ones and redirects.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // Strips the line end, so the blank line that ends a head becomes empty and values carry no CR
    // or LF.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new reply: an interim one or a redirect came before.
        x.response = HttpResponse{};
        x.has_location = false;
        x.final_headers = false;
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            // Takes the three characters after the first space, so "HTTP/1.1 204 No Content" gives
            // 204. Characters that are not digits give 0, which never counts as final.
            x.response.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        }
        return n;
    }
    if (line.empty()) {
        const int status = x.response.status;
        // For example, a 100, or a 302 with a Location, is not final; a 302 without a Location, a
        // 200 or a 404 is.
        x.final_headers = status >= 200 && !(is_followed_redirect(status) && x.has_location);
        // on_head is optional. When set, it sees the final status and headers before any of that
        // reply's body reaches on_chunk.
        if (x.final_headers && x.request->on_head) {
            x.request->on_head(status, x.response.headers);
        }
        return n;
    }
    const auto colon = line.find(':');
    // Lines without a colon are skipped and stored nowhere.
    if (colon == std::string_view::npos) {
        return n;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    // The name keeps its case and any spaces before the colon. Only the value is trimmed, so
    // "Content-Type:  text/plain " stores "text/plain".
    HttpHeader header{std::string(line.substr(0, colon)), std::string(value)};
    if (equals_ascii_ignoring_case(header.name, "location")) {
        x.has_location = true;
    }
    // Repeated names are each kept, in the order they arrived.
    x.response.headers.push_back(std::move(header));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (!x.request->on_chunk) {
        // A redirect's body gathered here is dropped when the next status line resets the
        // response.
        x.response.body.append(data, n);
        return n;
    }
    if (!x.final_headers) {
        return n; // the body of a reply that is not the final one
    }
    // Any other count than n makes libcurl abort the transfer.
    return x.request->on_chunk(std::string_view(data, n)) ? n : 0;
}

// Owns a curl_slist and frees the whole list on destruction. Copying is barred so the list is
// freed only once.
struct SList {
    curl_slist* list = nullptr;
    SList() = default;
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
    ~SList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        // On a null result, list keeps the old head, which the destructor still frees.
        if (next == nullptr) {
            return false;
        }
        list = next;
        return true;
    }
};

// The share's lock callbacks receive this object as user data, so its mutexes must stay where they
// are for as long as the share lives.
class CurlClient final : public HttpClient {
public:
    CurlClient() = default;
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    ~CurlClient() override {
        if (share_ != nullptr) {
            curl_share_cleanup(share_);
        }
    }

    // Must succeed before send is called. It returns false when the share cannot be created or any
    // of the three kinds of shared data is refused.
    bool init() {
        share_ = curl_share_init();
        if (share_ == nullptr) {
            return false;
        }
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        return curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    }

    // Runs one request synchronously. The result is the response, the response with an incomplete
    // body, or a builder, redirect or send failure.
    HttpResult send(const HttpRequest& request) override {
        const auto url = parse_http_url(request.url);
        if (!url) {
            return std::unexpected(HttpFailure{HttpFailureKind::builder, {}});
        }
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        if (!easy) {
            return std::unexpected(HttpFailure{HttpFailureKind::builder, {}});
        }
        CURL* h = easy.get();
        Exchange x;
        x.request = &request;
        SList headers;
        bool has_accept = false;
        bool has_content_type = false;
        // Turns false at the first header libcurl cannot append; the && then skips every later
        // add.
        bool formed = true;
        for (const auto& header : request.headers) {
            has_accept = has_accept || equals_ascii_ignoring_case(header.name, "accept");
            has_content_type =
                has_content_type || equals_ascii_ignoring_case(header.name, "content-type");
            // "Name:" would remove the header; "Name;" sends it with an empty value.
            formed =
                formed && headers.add(header.value.empty() ? header.name + ";"
                                                           : header.name + ": " + header.value);
        }
        // Any caller header named Accept, in any letter case, replaces this default.
        if (!has_accept) {
            formed = formed && headers.add("Accept: */*");
        }
        // libcurl would add a form Content-Type to a POST and wait for 100-continue.
        if (!has_content_type) {
            formed = formed && headers.add("Content-Type:");
        }
        formed = formed && headers.add("Expect:");
        if (!formed) {
            return std::unexpected(HttpFailure{HttpFailureKind::builder, {}});
        }

        curl_easy_setopt(h, CURLOPT_URL, url->text.c_str());
        // Lets this handle reuse connections, DNS results and TLS sessions from earlier sends,
        // guarded by the locks set up in init.
        curl_easy_setopt(h, CURLOPT_SHARE, share_);
        // Keeps libcurl from using signals for its time-outs, since sends may run on several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Never from https down to http: the cookie and the answer would cross in the clear.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         url->scheme == "https" ? "https" : "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        // An eleventh redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS, which is reported
        // as a redirect failure.
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
        if (request.timeout) {
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<long long>(request.timeout->count(), 1)));
        }
        if (request.method == "POST" || request.body) {
            // POSTFIELDS does not copy the data, so the body must outlive perform. The member
            // empty_ serves a POST that has no body.
            const std::string& body = request.body ? *request.body : empty_;
            // The explicit size keeps libcurl from measuring the body with strlen, so zero bytes
            // inside it are sent too.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        }
        if (request.method != "GET" && request.method != "POST") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.method == "HEAD") {
            // HEAD also needs NOBODY, so libcurl does not wait for a body that never comes.
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        }

        const CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_OK) {
            return std::move(x.response);
        }
        // The first URL is http or https, so only a refused redirect is an unsupported protocol.
        if (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL) {
            return std::unexpected(HttpFailure{HttpFailureKind::redirect, current_url(h, *url)});
        }
        // Out of time counts as no reply, even with the head in: only a body that ended
        // early is a reply with an incomplete body.
        if (x.final_headers && rc != CURLE_OPERATION_TIMEDOUT) {
            x.response.body_complete = false;
            return std::move(x.response);
        }
        // Any other error, including one before the final head, counts as a failed send.
        return std::unexpected(HttpFailure{HttpFailureKind::send, current_url(h, *url)});
    }

private:
    // The URL that was being requested: the one given, or where redirects led.
    static std::string current_url(CURL* h, const HttpUrl& given) {
        // The effective URL is used only after at least one redirect, and only if it parses again;
        // otherwise the given URL is reported.
        long redirects = 0;
        char* effective = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
            redirects > 0 && curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr) {
            if (auto parsed = parse_http_url(effective)) {
                return parsed->text;
            }
        }
        return given.text;
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // Each kind of shared data has its own mutex, so DNS and connection users do not wait on
        // each other. The access mode is ignored, and every lock is exclusive.
        static_cast<CurlClient*>(user)->mutexes_[slot(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlClient*>(user)->mutexes_[slot(data)].unlock();
    }
    // The modulo keeps any lock data value inside the array.
    static std::size_t slot(curl_lock_data data) { return static_cast<std::size_t>(data) % kSlots; }

    static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, kSlots> mutexes_;
    const std::string empty_;
};

} // namespace

Result<std::shared_ptr<HttpClient>> make_http_client() {
    // The global setup runs once, on the first call, and its result is kept. A failure then makes
    // every later call fail the same way.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) {
        return fail(curl_easy_strerror(global));
    }
    auto client = std::make_shared<CurlClient>();
    if (!client->init()) {
        return fail("builder error");
    }
    return client;
}

} // namespace halvoro::platform
