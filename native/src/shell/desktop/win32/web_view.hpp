#pragma once

// How a window hosts its page. The window owns one WebView; the web view loads the page from
// the local origin, whose files it takes from WebViewEvents::asset instead of the network,
// and carries bridge texts both ways. WebView2 implements it; tests hand the desktop their own.

#include "common/result.hpp"
#include "shell/types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace halvoro::desktop::win32 {

// What a web view reports to its window, on the event-loop thread unless said otherwise.
struct WebViewEvents {
    // A bridge text from the page whose document has `origin` ("scheme://host[:port]").
    std::function<void(std::string_view origin, std::string_view text)> message;
    // A page file for a path under the local origin (no query); any thread.
    std::function<std::optional<shell::Asset>(std::string_view path)> asset;
};

class WebView {
public:
    virtual ~WebView() = default;
    virtual void navigate(const std::string& url) = 0;
    // Fits the view to the parent's client area after a resize.
    virtual void fit(const RECT& client) = 0;
    // The parent window moved: the view's popups (a list's options) follow it.
    virtual void moved() = 0;
    virtual void focus() = 0;
    // Hands one bridge text to the page; dropped while no page is loaded.
    virtual void post_to_page(const std::string& text) = 0;
};

struct WebViewSetup {
    HWND parent = nullptr;
    std::string local_origin; // "http://halvoro.localhost"
    WebViewEvents events;
};

// Called on the event-loop thread when a window is created.
using WebViewFactory = std::function<Result<std::unique_ptr<WebView>>(WebViewSetup setup)>;

// WebView2 through the installed runtime. Without a usable runtime, or when the runtime cannot
// make its control, the program shows why in a message box and ends with status 1.
WebViewFactory default_web_view_factory();

// ---- The page's addresses ------------------------------------------------------------------

// The start address of a window: its configured url (a page name, "index.html") under the
// local origin, or the url itself when it is absolute already.
std::string start_url(std::string_view local_origin, std::string_view url);

// The request path of an address under the local origin ("/", "/assets/x.js"), without
// query or fragment; none for an address of any other origin.
std::optional<std::string> local_request_path(std::string_view url, std::string_view local_origin);

// The answer to a request under the local origin: the file, or a 404 when there is none.
struct PageResponse {
    int status = 200;
    std::string reason = "OK";
    std::string mime_type;
    std::string bytes;
};
PageResponse answer_page_request(const WebViewEvents& events, std::string_view path);

} // namespace halvoro::desktop::win32
