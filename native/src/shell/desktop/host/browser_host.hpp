#pragma once

// The browser host: a development desktop that serves the page on 127.0.0.1 to any browser
// and carries the bridge over HTTP, so the whole program runs, and tests drive it, without
// a native window.
//
//   GET  /<path>                    the page's files, through DesktopEvents::asset
//   POST /__bridge                  one call; the response body is its reply
//   GET  /__events?token=           channel messages as server-sent events
//   GET  /__dev/window?token=       {"visible","focused","title","width","height"} of "main"
//   POST /__dev/tray                {"menu": "<item id>"} or {"icon": "left"|"right"|"middle"}
//   POST /__dev/close               a close request for "main"; {"closed": bool}
//
// Every endpoint under /__ needs the launch's token, in the header X-Halvoro-Token or the
// query's "token" (the bridge: the header only); without it the answer is 403 and nothing
// reaches the shell. The token is random per launch and travels to the page in the URL's
// fragment, which the browser never sends anywhere.
//
// Each call is parsed once, here, and handed to the shell parsed; a call the bridge refuses
// is answered here and never reaches it.

#include "common/result.hpp"
#include "shell/desktop.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace halvoro::desktop::host {

inline constexpr std::string_view BROWSER_HOST_ADDRESS = "127.0.0.1";
inline constexpr std::string_view TOKEN_HEADER = "X-Halvoro-Token";
// A request, head and body, must arrive within this from when the host waits for it;
// otherwise its connection is closed (a slow client would hold a worker).
inline constexpr std::chrono::milliseconds REQUEST_DEADLINE = std::chrono::seconds(5);
// Each open event stream holds a worker; one more than this is refused with 503.
inline constexpr std::size_t MAX_EVENT_STREAMS = 8;

struct BrowserHostOptions {
    int port = 0; // 0: any free port
    // Gets the one line "HALVORO_URL=http://127.0.0.1:<port>/#token=<token>" once the loop
    // is ready; by default it goes to standard output, flushed.
    std::function<void(const std::string& line)> announce;
    std::chrono::milliseconds request_deadline = REQUEST_DEADLINE;
};

// Binds the port at once, so local_origin() is known before the loop runs.
Result<std::unique_ptr<shell::Desktop>> make_browser_host(BrowserHostOptions options);

} // namespace halvoro::desktop::host
