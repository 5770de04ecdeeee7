/*
 * Core stands between a desktop and the program: it creates the configured windows, turns page
 * messages into calls, and holds the windows, the plugin, managed state and a count of running
 * tasks. A page call is parsed, checked by origin and grant, and routed to a built-in, the plugin
 * or the program's handler. Its Reply settles once and sends through a PageSink, which posts to
 * the desktop and looks the window up by label when the job runs. App and Window are handles into
 * Core, and a Window looks its window up on each call. Builder moves its parts into a Core,
 * initialises the plugin, then runs the desktop.
 */
#include "common/format.hpp"
#include "shell/bridge.hpp"
#include "shell/core.hpp"
#include "shell/fatal.hpp"

#include <exception>
#include <set>
#include <thread>

namespace halvoro::shell {

// ---- Messages to the page ----------------------------------------------------------------

void detail::PageSink::send(std::string text) const {
    // The sink holds the core weakly, and a message sent after the core is gone is dropped.
    const auto core = core_.lock();
    if (!core) {
        return;
    }
    // The window is looked up when the posted job runs, not now, and the core is captured weakly
    // again, so a queued message neither keeps the core alive nor reaches a window destroyed in
    // between.
    core->desktop().post([weak = core_, label = label_, message = std::move(text)]() mutable {
        if (const auto alive = weak.lock()) {
            if (DesktopWindow* window = alive->native_window(label)) {
                window->post_to_page(std::move(message));
            }
        }
    });
}

Reply::State::~State() {
    // A state destroyed unsettled still answers the page under its id, with a rejection.
    if (!settled.load()) {
        settle(false, "the command ended without a reply");
    }
}

void Reply::State::settle(bool ok, Json value) {
    // exchange lets only the first settle send anything, even across threads; later resolves,
    // rejects and the destructor do nothing.
    if (settled.exchange(true)) {
        return;
    }
    if (sink) {
        sink->send(encode_reply(id, ok, value));
    }
}

void Reply::resolve(Json value) const {
    if (state_) {
        state_->settle(true, std::move(value));
    }
}

void Reply::reject(Json error) const {
    if (state_) {
        state_->settle(false, std::move(error));
    }
}

bool Reply::settled() const {
    // A Reply without state counts as settled.
    return !state_ || state_->settled.load();
}

void Channel::send(Json message) const {
    if (sink_) {
        sink_->send(encode_channel_message(id_, message));
    }
}

// ---- Menus ---------------------------------------------------------------------------------

Result<Menu> make_menu(std::vector<MenuEntry> entries) {
    std::set<std::string, std::less<>> ids;
    // Only MenuItem entries are checked; an empty id or a repeated one fails the whole menu, e.g.
    // two items "quit" give "two menu items have the id quit".
    for (const MenuEntry& entry : entries) {
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            if (item->id.empty()) {
                return fail("a menu item needs an id");
            }
            if (!ids.insert(item->id).second) {
                return fail(fill("two menu items have the id {}", item->id));
            }
        }
    }
    return Menu{std::move(entries)};
}

// ---- Core ----------------------------------------------------------------------------------

Core::Core(Desktop& desktop, Context context, std::unique_ptr<Plugin> plugin, SetupHook setup,
           InvokeHandler handler)
    : desktop_(desktop), context_(std::move(context)), plugin_(std::move(plugin)),
      setup_(std::move(setup)), handler_(std::move(handler)), app_(this),
      local_origin_(parse_origin(desktop.local_origin())) {}

Status Core::initialize_plugin() {
    if (!plugin_) {
        return ok();
    }
    const std::string name = plugin_->name();
    // A plugin with no entry under its name in the context gets null settings.
    const Json settings = context_.plugins.contains(name) ? context_.plugins[name] : Json();
    if (auto status = plugin_->initialize(app_, settings); !status) {
        return fail(fill("failed to initialise plugin {}: {}", name, status.error()));
    }
    return ok();
}

void Core::wait_for_tasks() {
    std::unique_lock lock(tasks_mutex_);
    // Waits until spawn's counter is back to zero; tasks spawned during the wait lengthen it.
    tasks_done_.wait(lock, [&] { return running_tasks_ == 0; });
}

void Core::ready() {
    // Windows are created in configured order and before the setup hook, so setup can reach them;
    // a window that fails ends the process.
    for (const WindowConfig& config : context_.windows) {
        auto window = desktop_.create_window(config, context_.default_window_icon);
        if (!window) {
            fatal(fill("failed to create the window {}: {}", config.label, window.error()));
        }
        windows_[config.label].native = std::move(*window);
    }
    if (setup_) {
        if (auto status = setup_(app_); !status) {
            fatal(fill("error while running the setup hook: {}", status.error()));
        }
    }
}

void DesktopEvents::page_call(std::string_view label, std::string_view origin, BridgeCall&& call) {
    page_message(label, origin, encode_call(call));
}

std::optional<StoredAsset> DesktopEvents::stored_asset(std::string_view) {
    return std::nullopt;
}

void Core::page_message(std::string_view label, std::string_view origin, std::string_view text) {
    auto parsed = parse_call(text);
    if (!parsed) {
        // A message that parsed far enough to yield an id is rejected under that id.
        if (parsed.error().id) {
            detail::PageSink(weak_from_this(), std::string(label))
                .send(encode_reply(*parsed.error().id, false, parsed.error().text));
        }
        return; // without an id there is nobody to answer
    }
    page_call(label, origin, std::move(*parsed));
}

void Core::page_call(std::string_view label, std::string_view origin, BridgeCall&& parsed) {
    auto sink = std::make_shared<detail::PageSink>(weak_from_this(), std::string(label));
    Invoke call;
    call.cmd = std::move(parsed.cmd);
    call.payload = std::move(parsed.payload);
    call.window_label = std::string(label);
    call.sink = sink;
    // The call and its reply share one sink, which carries the reply to the calling window's page.
    call.reply = Reply(std::make_shared<Reply::State>(std::move(parsed.id), sink));

    const auto caller = parse_origin(origin);
    // Both origins must parse and be equal; a caller or local origin that fails to parse counts as
    // not local.
    const bool local = caller && local_origin_ && *caller == *local_origin_;

    if (call.cmd.starts_with(BUILTIN_PREFIX)) {
        // Built-ins pass through the grant check, which is told whether the caller is local.
        if (!grant_admits(context_, call.cmd, label, local)) {
            call.reply.reject(fill(NOT_ALLOWED_BY_ACL, call.cmd));
            return;
        }
        run_builtin(call);
        return;
    }
    // The program's own commands: no grant holds them, so only the local page reaches them.
    if (!local) {
        call.reply.reject(fill(NOT_ALLOWED_BY_ACL, call.cmd));
        return;
    }
    // A handler returning false did not take the command, and the page gets the not-found
    // rejection.
    if (!handler_ || !handler_(app_, call)) {
        call.reply.reject(fill(COMMAND_NOT_FOUND, call.cmd));
    }
}

void Core::run_builtin(Invoke& call) {
    const std::string& cmd = call.cmd;
    // Maps a Status to a null result or its error.
    const auto settle = [&](const Status& status) {
        status ? call.reply.resolve(nullptr) : call.reply.reject(status.error());
    };
    if (cmd == "shell.app.name") {
        call.reply.resolve(context_.product_name);
        return;
    }
    if (cmd == "shell.app.version") {
        call.reply.resolve(context_.version);
        return;
    }
    // Window commands act on the calling window, looked up by its label.
    if (cmd.starts_with("shell.window.")) {
        DesktopWindow* window = native_window(call.window_label);
        if (window == nullptr) {
            call.reply.reject(fill("window not found: {}", call.window_label));
            return;
        }
        if (cmd == "shell.window.is_visible") {
            auto visible = window->is_visible();
            visible ? call.reply.resolve(*visible) : call.reply.reject(visible.error());
        } else if (cmd == "shell.window.title") {
            auto title = window->title();
            title ? call.reply.resolve(*title) : call.reply.reject(title.error());
        } else if (cmd == "shell.window.show") {
            settle(window->show());
        } else if (cmd == "shell.window.hide") {
            settle(window->hide());
        } else if (cmd == "shell.window.close") {
            // A close that a handler prevents still resolves with null; only an unknown window
            // rejects.
            auto closed = request_close(call.window_label);
            closed ? call.reply.resolve(nullptr) : call.reply.reject(closed.error());
        } else if (cmd == "shell.window.set_size") {
            const CallJson* args = std::get_if<CallJson>(&call.payload);
            // The payload must be an object with integer "width" and "height";
            // {"width":800,"height":600} passes, while 800.5 or a missing key is rejected.
            if (args == nullptr || !args->is_object() || !args->contains("width") ||
                !args->contains("height") || !(*args)["width"].is_number_integer() ||
                !(*args)["height"].is_number_integer()) {
                call.reply.reject("shell.window.set_size takes integer width and height");
                return;
            }
            settle(window->set_size((*args)["width"].get<int>(), (*args)["height"].get<int>()));
        } else {
            call.reply.reject(fill(COMMAND_NOT_FOUND, cmd));
        }
        return;
    }
    if (plugin_) {
        // Only commands starting with BUILTIN_PREFIX, the plugin's name and a dot reach the
        // plugin; when handle returns false the command falls through to not found.
        const std::string prefix = std::string(BUILTIN_PREFIX) + plugin_->name() + ".";
        if (cmd.starts_with(prefix) && plugin_->handle(app_, call)) {
            return;
        }
    }
    call.reply.reject(fill(COMMAND_NOT_FOUND, cmd));
}

void Core::tray_icon_event(const TrayIconEvent& event) {
    if (on_tray_icon_event_) {
        on_tray_icon_event_(app_, event);
    }
}

void Core::menu_event(std::string_view id) {
    if (on_menu_event_) {
        on_menu_event_(app_, MenuEvent{std::string(id)});
    }
}

bool Core::close_requested(std::string_view label) {
    auto closed = request_close(label);
    // An unknown label and a prevented close both answer false.
    return closed && *closed;
}

std::optional<Asset> Core::asset(std::string_view path) {
    // Without a provider in the context there is no asset.
    if (!context_.assets) {
        return std::nullopt;
    }
    return context_.assets(path);
}

std::optional<StoredAsset> Core::stored_asset(std::string_view path) {
    if (!context_.stored_assets) {
        return std::nullopt;
    }
    return context_.stored_assets(path);
}

DesktopWindow* Core::native_window(std::string_view label) {
    const auto it = windows_.find(label);
    // The pointer is owned by the map entry and stays valid until destroy_window erases that
    // entry.
    return it == windows_.end() ? nullptr : it->second.native.get();
}

bool Core::has_window(std::string_view label) const {
    return windows_.contains(label);
}

void Core::add_window_handler(std::string_view label, std::function<void(WindowEvent&)> handler) {
    // A handler for an unknown label is not stored.
    if (const auto it = windows_.find(label); it != windows_.end()) {
        it->second.handlers.push_back(std::move(handler));
    }
}

Result<bool> Core::request_close(std::string_view label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
        return fail(fill("window not found: {}", label));
    }
    WindowEvent event(WindowEvent::Kind::close_requested);
    // A copy: a handler may add handlers or close windows.
    const auto handlers = it->second.handlers;
    for (const auto& handler : handlers) {
        handler(event);
    }
    // A close-requested handler may prevent the close through the event; then the window stays.
    if (event.close_prevented()) {
        return false;
    }
    destroy_window(std::string(label));
    return true;
}

void Core::destroy_window(std::string label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    // The slot is moved out and erased before the window is destroyed and the handlers run, so
    // during those handlers a lookup of this label finds nothing.
    WindowSlot slot = std::move(it->second);
    windows_.erase(it);
    (void)slot.native->destroy();
    WindowEvent event(WindowEvent::Kind::destroyed);
    for (const auto& handler : slot.handlers) {
        handler(event);
    }
    // Closing the last window calls exit(0).
    if (windows_.empty()) {
        app_.exit(0); // with no window left the program ends
    }
}

Status Core::create_tray(TrayIcon tray) {
    // One tray per core; when the desktop fails to create it, tray_created_ stays false and the
    // handlers are not taken.
    if (tray_created_) {
        return fail("the tray icon exists already");
    }
    if (auto status = desktop_.create_tray(tray.description); !status) {
        return status;
    }
    tray_created_ = true;
    on_menu_event_ = std::move(tray.on_menu_event);
    on_tray_icon_event_ = std::move(tray.on_tray_icon_event);
    return ok();
}

void Core::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    // A second manage for the same type replaces the first value.
    state_.insert_or_assign(type, std::move(value));
}

std::shared_ptr<void> Core::state(std::type_index type) {
    std::lock_guard lock(state_mutex_);
    const auto it = state_.find(type);
    // A type never managed yields null.
    return it == state_.end() ? nullptr : it->second;
}

void Core::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        // Counted before the thread exists, so wait_for_tasks cannot return between the start and
        // the count.
        ++running_tasks_;
    }
    try {
        // The task keeps the shell alive, so its reply still finds the loop.
        std::thread([self = shared_from_this(), work = std::move(task)]() mutable {
            {
                auto run = std::move(work); // what the task holds goes before it counts as done
                run_or_fatal(run, "a task failed");
            }
            // The decrement and notify happen under the lock that wait_for_tasks waits with, so no
            // wake-up is lost.
            std::lock_guard lock(self->tasks_mutex_);
            --self->running_tasks_;
            self->tasks_done_.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        // A thread that cannot be started ends the process, so the raised counter is never waited
        // on.
        fatal(fill("failed to start a task: {}", e.what()));
    }
}

// ---- App and Window ------------------------------------------------------------------------

const Context& App::context() const {
    return core_->context();
}

Result<std::string> App::resource_dir() const {
    return core_->desktop().resource_dir();
}

const Icon& App::default_window_icon() const {
    return core_->context().default_window_icon;
}

std::optional<Window> App::get_window(std::string_view label) const {
    // A handle is made only for a label that exists now; its later calls look the window up again.
    if (!core_->has_window(label)) {
        return std::nullopt;
    }
    return Window(core_, std::string(label));
}

Status App::create_tray(TrayIcon tray) const {
    return core_->create_tray(std::move(tray));
}

void App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    core_->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
    return core_->state(type);
}

void App::spawn(std::function<void()> task) const {
    core_->spawn(std::move(task));
}

void App::post(std::function<void()> work) const {
    core_->desktop().post(std::move(work));
}

void App::exit(int status) const {
    // When the desktop's quit returns false, the process ends at once with the status.
    if (!core_->desktop().quit(status)) {
        end_process(status);
    }
}

namespace {
std::string gone(const std::string& label) {
    return fill("window not found: {}", label);
}
} // namespace

Result<bool> Window::is_visible() const {
    auto* w = core_->native_window(label_);
    // Each call looks the window up anew; once destroyed it fails with "window not found".
    return w ? w->is_visible() : fail(gone(label_));
}

Status Window::show() const {
    auto* w = core_->native_window(label_);
    return w ? w->show() : fail(gone(label_));
}

Status Window::hide() const {
    auto* w = core_->native_window(label_);
    return w ? w->hide() : fail(gone(label_));
}

Status Window::set_focus() const {
    auto* w = core_->native_window(label_);
    return w ? w->set_focus() : fail(gone(label_));
}

Result<std::string> Window::title() const {
    auto* w = core_->native_window(label_);
    return w ? w->title() : fail(gone(label_));
}

Status Window::set_size(int width, int height) const {
    auto* w = core_->native_window(label_);
    return w ? w->set_size(width, height) : fail(gone(label_));
}

Status Window::close() const {
    auto closed = core_->request_close(label_);
    // A prevented close still succeeds; only an unknown window fails.
    return closed ? ok() : fail(closed.error());
}

void Window::on_event(std::function<void(WindowEvent&)> handler) const {
    core_->add_window_handler(label_, std::move(handler));
}

// ---- Builder -------------------------------------------------------------------------------

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugin_ = std::move(plugin);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Result<int> Builder::run(Context context, Desktop& desktop) {
    // The plugin, hook and handler are moved into the Core, leaving the builder's plugin empty for
    // any later run.
    auto core = std::make_shared<Core>(desktop, std::move(context), std::move(plugin_),
                                       std::move(setup_), std::move(handler_));
    // Kept so that wait_for_tasks can reach the core after run has returned.
    core_ = core;
    // A plugin that fails to initialise stops run before the desktop starts.
    if (auto status = core->initialize_plugin(); !status) {
        return fail(status.error());
    }
    return desktop.run(*core);
}

void Builder::wait_for_tasks() {
    if (core_) {
        core_->wait_for_tasks();
    }
}

} // namespace halvoro::shell
