#pragma once

// What each desktop implements: a GTK/WebKitGTK window on Linux, Win32 with WebView2 on
// Windows, a loopback browser host for development, and the headless desktop of the tests.
// The desktop knows nothing of commands, permissions or the program: it shows windows and a
// tray icon, runs the event loop, carries bridge messages as texts and reports what the
// user does to the shell through DesktopEvents.

#include "common/result.hpp"
#include "shell/types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::shell {

struct BridgeCall;

// One native window with its web view. Called on the event-loop thread only.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    virtual Result<bool> is_visible() = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Result<std::string> title() = 0;
    virtual Status set_size(int width, int height) = 0;
    // Destroys the window at once; no close request is reported for it.
    virtual Status destroy() = 0;
    // Hands one bridge message (a reply or a channel message, JSON text) to the page: the
    // web views call the page's window.__halvoroBridge.receive(text) or post a web message;
    // the browser host answers the pending POST /__bridge with a reply and sends channel
    // messages as server-sent events.
    virtual void post_to_page(std::string text) = 0;
};

// What a desktop reports, always on the event-loop thread unless said otherwise.
class DesktopEvents {
public:
    virtual ~DesktopEvents() = default;
    // Once, first thing after the loop has started.
    virtual void ready() = 0;
    // A bridge call from the page in the window `label`, whose document has `origin`
    // ("scheme://host[:port]" as the web view reports it).
    virtual void page_message(std::string_view label, std::string_view origin,
                              std::string_view text) = 0;
    // The same call, parsed already by the desktop with parse_call (the browser host reads
    // the id to find the request a reply answers), so that no call is parsed twice. Events
    // that only take texts get it written out again.
    virtual void page_call(std::string_view label, std::string_view origin, BridgeCall&& call);
    virtual void tray_icon_event(const TrayIconEvent& event) = 0;
    virtual void menu_event(std::string_view id) = 0;
    // The user asked to close the window. True when the close goes ahead: the shell has then
    // destroyed the window itself (and may have ended the loop). False when it was prevented.
    virtual bool close_requested(std::string_view label) = 0;
    // A page file for a request path under the local origin (the path alone, no query);
    // none when there is nothing to serve. Any thread.
    virtual std::optional<Asset> asset(std::string_view path) = 0;
    // The same file as it is kept, for a desktop that can hand a Brotli stream on undecoded;
    // none where asset() has none, or when the files are not kept as Brotli streams (by
    // default). Any thread.
    virtual std::optional<StoredAsset> stored_asset(std::string_view path);
};

// Work posted to the loop, the same on every desktop (they all run it through PostQueue):
// - Order: each job runs on the event-loop thread, one at a time, in the order the posts were
//   made, whichever threads made them; work posted before run() waits and runs after ready().
//   A job posted by a job runs after everything queued before it.
// - Quit: once quit() has been asked no job starts. The job that asked runs to its end; what
//   is queued then, and all that is posted later from any thread, is dropped unrun and
//   destroyed (so what it holds, such as a reply, is released), never run on a desktop that
//   is going or gone.
// - Exceptions: failures are values, so a job that throws is a fault. The program ends
//   through fatal() with "posted work failed: <what>" and FATAL_EXIT_STATUS, as it does for a
//   task that throws; the loop never goes on past a job left half done.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Runs the event loop on the calling thread, which becomes the event-loop thread: calls
    // events.ready() once, then delivers events until quit(); gives the status that the first
    // quit() named.
    virtual int run(DesktopEvents& events) = 0;
    // Queues work for the event-loop thread, as the contract above says. Any thread.
    virtual void post(std::function<void()> work) = 0;
    // Ends the loop after the current callback. Any thread. False when the request cannot be
    // delivered, as once the loop has ended: the caller must then end the process itself.
    virtual bool quit(int status) = 0;
    // The origin the desktop serves the embedded page under, e.g. "http://halvoro.localhost".
    virtual std::string local_origin() = 0;
    // The folder holding the executable.
    virtual Result<std::string> resource_dir() = 0;
    // Creates the window with its web view loading config.url under the local origin.
    virtual Result<std::unique_ptr<DesktopWindow>> create_window(const WindowConfig& config,
                                                                 const Icon& icon) = 0;
    // Shows the tray icon; it stays until the process ends.
    virtual Status create_tray(const TrayDescription& tray) = 0;
};

// The platform's desktop, defined by the desktop build that is linked in.
Result<std::unique_ptr<Desktop>> make_desktop(std::string_view asset_scheme);

} // namespace halvoro::shell
