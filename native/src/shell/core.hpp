/*
 * Declares the shell's internal hub. Core takes the desktop's events, keeps each window by label
 * with its native window and event handlers, holds typed shared state and the count of spawned
 * tasks, and runs built-in commands. A reply's State holds the call's id and a PageSink, which
 * carries text to that window's page through the event-loop thread while holding Core only weakly.
 */
#pragma once

// The shell's inside: what App, Window, Reply and the bridge share. Not for the program.

#include "shell/bridge.hpp"
#include "shell/desktop.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace halvoro::shell {

namespace detail {

// Carries texts to the page of one window, always through the event-loop thread.
class PageSink {
public:
    PageSink(std::weak_ptr<Core> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    void send(std::string text) const;

private:
    // Weak, so a sink held by a pending reply does not keep Core alive.
    std::weak_ptr<Core> core_;
    std::string label_;
};

} // namespace detail

struct Reply::State {
    Json id;
    std::shared_ptr<detail::PageSink> sink;
    std::atomic<bool> settled{false};

    State(Json call_id, std::shared_ptr<detail::PageSink> page)
        : id(std::move(call_id)), sink(std::move(page)) {}
    ~State();
    void settle(bool ok, Json value);
};

// Owned through shared_ptr, which enable_shared_from_this needs to hand out the weak references
// the page sinks hold.
class Core final : public DesktopEvents, public std::enable_shared_from_this<Core> {
public:
    Core(Desktop& desktop, Context context, std::unique_ptr<Plugin> plugin, SetupHook setup,
         InvokeHandler handler);

    Status initialize_plugin();
    void wait_for_tasks();

    // DesktopEvents
    void ready() override;
    void page_message(std::string_view label, std::string_view origin,
                      std::string_view text) override;
    void page_call(std::string_view label, std::string_view origin, BridgeCall&& call) override;
    void tray_icon_event(const TrayIconEvent& event) override;
    void menu_event(std::string_view id) override;
    bool close_requested(std::string_view label) override;
    std::optional<Asset> asset(std::string_view path) override;
    std::optional<StoredAsset> stored_asset(std::string_view path) override;

    // For App and Window.
    Desktop& desktop() { return desktop_; }
    const Context& context() const { return context_; }
    App& app() { return app_; }
    DesktopWindow* native_window(std::string_view label);
    bool has_window(std::string_view label) const;
    void add_window_handler(std::string_view label, std::function<void(WindowEvent&)> handler);
    // The close request path: handlers may prevent it. Gives whether the window is gone.
    Result<bool> request_close(std::string_view label);
    Status create_tray(TrayIcon tray);
    void manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type);
    void spawn(std::function<void()> task);

private:
    // A window's native object together with the handlers added for it, kept under the window's
    // label.
    struct WindowSlot {
        std::unique_ptr<DesktopWindow> native;
        std::vector<std::function<void(WindowEvent&)>> handlers;
    };

    void run_builtin(Invoke& call);
    void destroy_window(std::string label);

    Desktop& desktop_;
    Context context_;
    std::unique_ptr<Plugin> plugin_;
    SetupHook setup_;
    InvokeHandler handler_;
    App app_;
    std::optional<Origin> local_origin_;
    // std::less<> lets a label be looked up by string_view without building a string.
    std::map<std::string, WindowSlot, std::less<>> windows_;
    std::function<void(App&, const MenuEvent&)> on_menu_event_;
    std::function<void(App&, const TrayIconEvent&)> on_tray_icon_event_;
    bool tray_created_ = false;

    // Guards state_, the values stored by type through manage and read back through state.
    std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

    // Paired with tasks_done_ and running_tasks_, the count of tasks started by spawn.
    std::mutex tasks_mutex_;
    std::condition_variable tasks_done_;
    std::size_t running_tasks_ = 0;
};

} // namespace halvoro::shell
