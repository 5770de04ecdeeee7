#pragma once

// The application shell: builder, the one plugin slot, the command bridge with its
// permission check, windows by label, the tray, the state container, one-shot tasks and
// exit, over whichever Desktop is linked in.

#include "common/result.hpp"
#include "shell/desktop.hpp"
#include "shell/json.hpp"
#include "shell/types.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace halvoro::shell {

// ---- The built-in configuration the shell runs from --------------------------------------

// Named commands, referred to by the capabilities.
struct PermissionSet {
    std::string name;
    std::vector<std::string> commands;
};

// Which built-in commands which windows of which origin may call.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;     // window labels, matched exactly
    bool local_only = true;               // only pages of the local origin
    std::vector<std::string> permissions; // PermissionSet names
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string asset_scheme; // the local origin's host is "<scheme>.localhost"
    std::string dev_url;
    std::vector<WindowConfig> windows;
    Json plugins = Json::object(); // each plugin's settings under its name
    std::vector<Capability> capabilities;
    std::vector<PermissionSet> permission_sets;
    Icon default_window_icon;
    PackageInfo package;
    // The page's files by request path; called on any thread.
    std::function<std::optional<Asset>(std::string_view path)> assets;
    // The same files as they are kept (optional); called on any thread.
    std::function<std::optional<StoredAsset>(std::string_view path)> stored_assets;
};

// ---- Calls from the page -----------------------------------------------------------------

struct RawBytes {
    std::string data;
    bool operator==(const RawBytes&) const = default;
};

// A JSON object of arguments (an empty object when the call sent none) or raw bytes.
using Payload = std::variant<CallJson, RawBytes>;

namespace detail {
class PageSink;
}

// Settles the page's pending call exactly once; later settlements are dropped. Any thread:
// the message is handed to the event-loop thread. A call dropped without a settlement is
// rejected, so the page never waits for ever.
class Reply {
public:
    Reply() = default;
    void resolve(Json value) const;
    void reject(Json error) const;
    bool settled() const;

private:
    friend class Core;
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Pushes messages to the page on one channel id ({"channel": id, "message": ...}). Any thread.
class Channel {
public:
    void send(Json message) const;
    std::uint64_t id() const { return id_; }

private:
    friend struct Invoke;
    Channel(std::shared_ptr<detail::PageSink> sink, std::uint64_t id)
        : sink_(std::move(sink)), id_(id) {}
    std::shared_ptr<detail::PageSink> sink_;
    std::uint64_t id_ = 0;
};

struct Invoke {
    std::string cmd;
    Payload payload = CallJson::object();
    Reply reply;
    std::string window_label;

    // A channel to the calling window, for an id the page sent in the arguments.
    Channel channel(std::uint64_t id) const { return Channel(sink, id); }

    std::shared_ptr<detail::PageSink> sink;
};

// ---- Windows -----------------------------------------------------------------------------

class WindowEvent {
public:
    enum class Kind { close_requested, destroyed };
    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // In a close request: keep the window.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

private:
    Kind kind_;
    bool prevented_ = false;
};

class Core;

// A window by label. Event-loop thread only. Operations on a window that is gone fail.
class Window {
public:
    const std::string& label() const { return label_; }
    Result<bool> is_visible() const;
    Status show() const;
    Status hide() const;
    Status set_focus() const;
    Result<std::string> title() const;
    Status set_size(int width, int height) const;
    // Asks to close, as the close button does: the window's handlers may prevent it.
    Status close() const;
    void on_event(std::function<void(WindowEvent&)> handler) const;

private:
    friend class Core;
    friend class App;
    Window(Core* core, std::string label) : core_(core), label_(std::move(label)) {}
    Core* core_;
    std::string label_;
};

// ---- The application handle ----------------------------------------------------------------

class App;

struct TrayIcon {
    TrayDescription description;
    std::function<void(App&, const MenuEvent&)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_tray_icon_event;
};

class App {
public:
    const Context& context() const;
    // The folder holding the executable.
    Result<std::string> resource_dir() const;
    const Icon& default_window_icon() const;
    std::optional<Window> get_window(std::string_view label) const;
    Status create_tray(TrayIcon tray) const;

    // The state container: one value per type, shared by every command and handler.
    template <class T> void manage(std::shared_ptr<T> value) const {
        manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T> std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

    // A one-shot task on a thread of its own, so a task that blocks for minutes (a connect)
    // never holds up another. Any thread.
    void spawn(std::function<void()> task) const;
    // Work for the event-loop thread. Any thread.
    void post(std::function<void()> work) const;
    // Ends the event loop; the process then exits with `status`. When the request cannot be
    // delivered, the process ends at once with that status.
    void exit(int status) const;

private:
    friend class Core;
    explicit App(Core* core) : core_(core) {}
    void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    Core* core_;
};

// ---- The plugin slot --------------------------------------------------------------------

// A plugin answers the built-in commands "shell.<name>.*" that the permission check admitted.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // While the application is built, before the loop runs, with the settings under the
    // plugin's name in Context::plugins (null when there are none). A failure ends the build.
    virtual Status initialize(App& app, const Json& settings) = 0;
    // Event-loop thread. False for a name the plugin does not know (the call is untouched).
    virtual bool handle(App& app, Invoke& call) = 0;
};

// ---- Builder ----------------------------------------------------------------------------

using SetupHook = std::function<Status(App&)>;
// Event-loop thread. True when the command is the program's: the handler has then replied or
// moved the call into a task. False leaves the call untouched for the shell to refuse.
using InvokeHandler = std::function<bool(App&, Invoke&)>;

class Builder {
public:
    // The one plugin slot; a second call replaces the first plugin.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    // Builds the application and runs the desktop's loop on the calling thread. Gives the
    // exit status once the loop has ended, or the failure when the application cannot be
    // built. A failing setup hook, or a window that cannot be created, is fatal.
    Result<int> run(Context context, Desktop& desktop);
    // Waits until every one-shot task has ended; for embedders that outlive the loop, such
    // as tests. The program itself never waits: it exits while tasks may still run.
    void wait_for_tasks();

private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<Plugin> plugin_;
    SetupHook setup_;
    InvokeHandler handler_;
};

} // namespace halvoro::shell
