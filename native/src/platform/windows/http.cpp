#include "platform/http.hpp"

#include "common/text.hpp"
#include "platform/system.hpp"
#include "platform/windows/http_redirect.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <shlwapi.h> // after windows.h, which they need
#include <winhttp.h>

#include <cstdlib>
#include <utility>

namespace halvoro::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Handle {
public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    ~Handle() {
        if (h_ != nullptr) {
            ::WinHttpCloseHandle(h_);
        }
    }
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

// Header bytes as the wire had them: WinHTTP hands them over widened through the ANSI code
// page. Characters it cannot map back become DEL, so they stay outside the visible range.
std::string header_bytes(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, "\x7F", nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          "\x7F", nullptr);
    return out;
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD what, DWORD* index) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, index);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return std::nullopt;
    }
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                               index)) {
        return std::nullopt;
    }
    buffer.resize(size / sizeof(wchar_t));
    return buffer;
}

std::vector<HttpHeader> reply_headers(HINTERNET request) {
    std::vector<HttpHeader> headers;
    const auto raw = query_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_NO_HEADER_INDEX);
    if (raw) {
        std::wstring_view rest(*raw);
        bool status_line = true;
        while (!rest.empty()) {
            const auto end = rest.find(L"\r\n");
            const std::wstring_view line = rest.substr(0, end);
            rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 2);
            if (status_line) {
                status_line = false;
                continue;
            }
            const auto colon = line.find(L':');
            if (line.empty() || colon == std::wstring_view::npos) {
                continue;
            }
            headers.push_back(
                {std::string(trim_ascii(header_bytes(line.substr(0, colon)), SPACE_AND_TAB)),
                 std::string(trim_ascii(header_bytes(line.substr(colon + 1)), SPACE_AND_TAB))});
        }
    }
    // Each Set-Cookie value read on its own, by index, in arrival order.
    std::vector<std::string> cookies;
    for (DWORD index = 0;;) {
        const DWORD before = index;
        auto value = query_header(request, WINHTTP_QUERY_SET_COOKIE, &index);
        if (!value) {
            break;
        }
        cookies.push_back(std::string(trim_ascii(header_bytes(*value), SPACE_AND_TAB)));
        if (index == before) {
            ++index;
        }
    }
    std::size_t next = 0;
    for (auto& h : headers) {
        if (equals_ascii_ignoring_case(h.name, "set-cookie") && next < cookies.size()) {
            h.value = cookies[next++];
        }
    }
    for (; next < cookies.size(); ++next) {
        headers.push_back({"Set-Cookie", cookies[next]});
    }
    return headers;
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// The proxy named by the usual environment variables for this URL, as "host:port".
std::optional<std::string> env_proxy(const HttpUrl& url) {
    const auto var = [](const char* upper, const char* lower) {
        auto v = env_var(upper);
        if (!v || v->empty()) {
            v = env_var(lower);
        }
        return v && !v->empty() ? v : std::nullopt;
    };
    if (auto no_proxy = var("NO_PROXY", "no_proxy")) {
        std::string_view list(*no_proxy);
        while (!list.empty()) {
            const auto comma = list.find(',');
            std::string entry = std::string(trim_ascii(list.substr(0, comma), SPACE_AND_TAB));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            if (entry.starts_with('.')) {
                entry.erase(0, 1);
            }
            if (entry == "*" || entry == url.host ||
                (url.host.ends_with(entry) && url.host.size() > entry.size() &&
                 url.host[url.host.size() - entry.size() - 1] == '.')) {
                return std::nullopt;
            }
        }
    }
    auto proxy =
        url.scheme == "https" ? var("HTTPS_PROXY", "https_proxy") : var("HTTP_PROXY", "http_proxy");
    if (!proxy) {
        proxy = var("ALL_PROXY", "all_proxy");
    }
    if (!proxy) {
        return std::nullopt;
    }
    std::string_view p(*proxy);
    if (const auto sep = p.find("://"); sep != std::string_view::npos) {
        p.remove_prefix(sep + 3);
    }
    p = p.substr(0, p.find('/'));
    return p.empty() ? std::nullopt : std::optional<std::string>(p);
}

DWORD remaining_ms(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) {
        return 0; // WinHTTP: no limit
    }
    // Rounded up, so that a wait which runs out finds the deadline passed.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 1 : static_cast<DWORD>(left);
}

bool expired(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
}

constexpr int MAX_REDIRECTS = 10;

// The statuses that are followed when a Location comes with them, as libcurl does.
bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of an exchange and the connection it went on; the request handle closes first.
struct Exchange {
    Handle connection;
    Handle request;
};

class WinHttpClient final : public HttpClient {
public:
    WinHttpClient(HINTERNET session, bool automatic_proxy)
        : session_(session), automatic_proxy_(automatic_proxy) {}

    // Redirects are followed here, not by WinHTTP, which would leave https for http and
    // send the Cookie header given by hand to wherever a redirect points.
    HttpResult send(const HttpRequest& request) override {
        const auto first = parse_http_url(request.url);
        if (!first) {
            return std::unexpected(HttpFailure{HttpFailureKind::builder, {}});
        }
        std::optional<Clock::time_point> deadline;
        if (request.timeout) {
            deadline = Clock::now() + *request.timeout;
        }

        HttpUrl url = *first;
        std::string method = request.method;
        const std::string* body = request.body ? &*request.body : &empty_;
        bool body_dropped = false;
        for (int redirects = 0;; ++redirects) {
            std::wstring headers;
            bool has_accept = false;
            for (const auto& h : request.headers) {
                if ((equals_ascii_ignoring_case(h.name, "cookie") &&
                     !win::same_origin(url, *first)) ||
                    (equals_ascii_ignoring_case(h.name, "content-type") && body_dropped)) {
                    continue;
                }
                has_accept = has_accept || equals_ascii_ignoring_case(h.name, "accept");
                headers += win::widen(h.name + ": " + h.value) + L"\r\n";
            }
            if (!has_accept) {
                headers += L"Accept: */*\r\n";
            }
            auto sent = exchange(url, method, headers, *body, deadline);
            if (!sent) {
                return std::unexpected(sent.error());
            }
            const int status = status_of(sent->request.get());
            const auto location = is_followed_redirect(status)
                                      ? query_header(sent->request.get(), WINHTTP_QUERY_LOCATION,
                                                     WINHTTP_NO_HEADER_INDEX)
                                      : std::nullopt;
            if (!location) {
                return read_reply(request, sent->request.get(), status, url, deadline);
            }
            const auto next = win::redirect_target(url, *location);
            if (redirects == MAX_REDIRECTS || !next) {
                return std::unexpected(HttpFailure{HttpFailureKind::redirect, url.text});
            }
            // As browsers and libcurl do: a 303 asks for the next resource with GET, and a
            // moved POST is not sent again.
            if ((status == 303 && method != "HEAD") ||
                ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body = &empty_;
                body_dropped = true;
            }
            url = *next;
        }
    }

private:
    static int status_of(HINTERNET req) {
        DWORD status = 0;
        DWORD size = sizeof status;
        ::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                              WINHTTP_NO_HEADER_INDEX);
        return static_cast<int>(status);
    }

    // Sends one request and waits for its reply's head.
    std::expected<Exchange, HttpFailure>
    exchange(const HttpUrl& url, const std::string& method, const std::wstring& headers,
             const std::string& body, const std::optional<Clock::time_point>& deadline) {
        Exchange x;
        x.connection =
            Handle(::WinHttpConnect(session_.get(), win::widen(url.host).c_str(), url.port, 0));
        if (!x.connection) {
            return std::unexpected(HttpFailure{HttpFailureKind::builder, {}});
        }
        x.request = Handle(::WinHttpOpenRequest(
            x.connection.get(), win::widen(method).c_str(), win::widen(url.path_and_query).c_str(),
            nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
            (url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
        if (!x.request) {
            return std::unexpected(HttpFailure{HttpFailureKind::builder, {}});
        }
        HINTERNET req = x.request.get();
        DWORD option = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option);
        option = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &option, sizeof option);
        set_proxy(req, url);

        const DWORD limit = remaining_ms(deadline);
        ::WinHttpSetTimeouts(req, static_cast<int>(limit), static_cast<int>(limit),
                             static_cast<int>(limit), static_cast<int>(limit));
        // Some WinHTTP versions already wait for the reply's head inside the send.
        set_receive_timeout(req, deadline);
        if (!::WinHttpSendRequest(
                req, headers.c_str(), static_cast<DWORD>(headers.size()),
                body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
            return std::unexpected(HttpFailure{HttpFailureKind::send, url.text});
        }
        set_receive_timeout(req, deadline);
        if (!::WinHttpReceiveResponse(req, nullptr)) {
            return std::unexpected(HttpFailure{HttpFailureKind::send, url.text});
        }
        return x;
    }

    // The final reply: its headers, then its body, to the sink when one is given. Running
    // out of time while the body arrives counts as no reply, as it does before the head.
    HttpResult read_reply(const HttpRequest& request, HINTERNET req, int status, const HttpUrl& url,
                          const std::optional<Clock::time_point>& deadline) const {
        HttpResponse response;
        response.status = status;
        response.headers = reply_headers(req);
        // WinHTTP ends the body quietly when the connection closes early; a declared
        // length tells a cut body from a whole one.
        std::optional<std::size_t> declared;
        if (!response.header("transfer-encoding") && request.method != "HEAD" &&
            response.status != 204 && response.status != 304) {
            if (const auto length = response.header("content-length")) {
                declared = std::strtoull(length->c_str(), nullptr, 10);
            }
        }

        if (request.on_head) {
            request.on_head(response.status, response.headers);
        }
        const bool streamed = static_cast<bool>(request.on_chunk);
        std::size_t received = 0;
        std::string block;

        bool waited_out = false; // the read failed for want of time
        bool refused = false;    // the sink refused a block

        // Each read waits at most for what is left of the time-out, so the whole exchange
        // ends by its deadline.
        for (;;) {
            if (expired(deadline)) {
                response.body_complete = false;
                break;
            }
            set_receive_timeout(req, deadline);
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(req, &available)) {
                waited_out = ::GetLastError() == ERROR_WINHTTP_TIMEOUT;
                response.body_complete = false;
                break;
            }
            if (available == 0) {
                break;
            }
            std::string& into = streamed ? block : response.body;
            const std::size_t at = streamed ? 0 : response.body.size();
            into.resize(at + available);
            DWORD read = 0;
            if (!::WinHttpReadData(req, into.data() + at, available, &read)) {
                waited_out = ::GetLastError() == ERROR_WINHTTP_TIMEOUT;
                into.resize(at);
                response.body_complete = false;
                break;
            }
            into.resize(at + read);
            received += read;
            if (streamed && read > 0 && !request.on_chunk(block)) {
                refused = true;
                response.body_complete = false;
                break;
            }
        }
        if (response.body_complete && declared && received < *declared) {
            response.body_complete = false;
        }
        // A body that ended early by the deadline ran out of time, whichever way WinHTTP
        // gave up on it (an error of its own, or a quiet end).
        if (!response.body_complete && !refused && (waited_out || expired(deadline))) {
            return std::unexpected(HttpFailure{HttpFailureKind::send, url.text});
        }
        return response;
    }

    static void set_receive_timeout(HINTERNET req, const std::optional<Clock::time_point>& d) {
        DWORD limit = remaining_ms(d);
        ::WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit);
        ::WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &limit, sizeof limit);
    }

    void set_proxy(HINTERNET req, const HttpUrl& url) const {
        std::wstring named;
        std::wstring bypass;
        if (is_loopback(url.host)) {
            // Never through a proxy: nothing on another machine can reach our loopback.
        } else if (auto proxy = env_proxy(url)) {
            named = win::widen(*proxy);
        } else if (automatic_proxy_) {
            return; // the session follows the system's settings itself
        } else {
            WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
            if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
                if (ie.lpszProxy != nullptr) {
                    named = ie.lpszProxy;
                    if (ie.lpszProxyBypass != nullptr) {
                        bypass = ie.lpszProxyBypass;
                    }
                }
                for (LPWSTR s : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl}) {
                    if (s != nullptr) {
                        ::GlobalFree(s);
                    }
                }
            }
            if (named.empty()) {
                return;
            }
        }
        WINHTTP_PROXY_INFO info{};
        info.dwAccessType =
            named.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = named.empty() ? nullptr : named.data();
        info.lpszProxyBypass = bypass.empty() ? nullptr : bypass.data();
        ::WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &info, sizeof info);
    }

    Handle session_;
    bool automatic_proxy_;
    const std::string empty_;
};

} // namespace

std::optional<HttpUrl> win::redirect_target(const HttpUrl& from, std::wstring_view location) {
    const std::wstring base = win::widen(from.text);
    const std::wstring relative(location);
    std::wstring combined(2048, L'\0');
    DWORD size = static_cast<DWORD>(combined.size());
    HRESULT made = ::UrlCombineW(base.c_str(), relative.c_str(), combined.data(), &size, 0);
    if (made == E_POINTER) { // too small: `size` now says what is needed
        combined.assign(size + 1, L'\0');
        size = static_cast<DWORD>(combined.size());
        made = ::UrlCombineW(base.c_str(), relative.c_str(), combined.data(), &size, 0);
    }
    if (made != S_OK) {
        return std::nullopt;
    }
    combined.resize(size);
    auto next = parse_http_url(win::narrow(combined));
    if (!next || (from.scheme == "https" && next->scheme != "https")) {
        return std::nullopt;
    }
    return next;
}

bool win::same_origin(const HttpUrl& a, const HttpUrl& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Result<std::shared_ptr<HttpClient>> make_http_client() {
    // No agent: the requests carry no User-Agent header. The automatic proxy setting needs
    // Windows 8.1; before it the current user's Internet settings are read per request.
    bool automatic = true;
    HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        automatic = false;
        session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session == nullptr) {
        return fail("builder error");
    }
    return std::make_shared<WinHttpClient>(session, automatic);
}

} // namespace halvoro::platform
