#pragma once

// A desktop without a screen, for tests: it runs the loop on whichever thread calls run(),
// delivers what a user and a page would do, and records what the shell did in return.

#include "shell/desktop.hpp"
#include "shell/json.hpp"
#include "shell/post_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvoro::shell {

class HeadlessDesktop final : public Desktop {
public:
    struct WindowRecord {
        WindowConfig config;
        bool visible = false;
        bool destroyed = false;
        int width = 0;
        int height = 0;
        int focus_count = 0;
        std::vector<std::string> to_page; // every bridge message, in order
    };

    explicit HeadlessDesktop(std::string resource_dir = "",
                             std::string local_origin = "http://halvoro.localhost");

    // Desktop
    int run(DesktopEvents& events) override;
    void post(std::function<void()> work) override;
    bool quit(int status) override;
    std::string local_origin() override;
    Result<std::string> resource_dir() override;
    Result<std::unique_ptr<DesktopWindow>> create_window(const WindowConfig& config,
                                                         const Icon& icon) override;
    Status create_tray(const TrayDescription& tray) override;

    // What a page and a user do; each is queued for the loop, in order. Not on the loop thread.
    void deliver_call(std::string label, std::string origin, std::string text);
    void tray_event(TrayIconEvent event);
    // A left click as the desktop reports it: press, then release.
    void left_click();
    void choose_menu_item(std::string id);
    void request_close(std::string label);
    // A page file as the web view would request it. Any thread, once the loop runs.
    std::optional<Asset> fetch(std::string_view path);
    // Waits until the loop has handled everything queued before (false: not in time, or the
    // loop has ended).
    bool sync();

    // Records. Waits are bounded, so a missing reply fails a test instead of hanging it.
    std::optional<Json> wait_reply(const Json& id,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::optional<WindowRecord> window(const std::string& label);
    std::optional<TrayDescription> tray();
    std::vector<bool> close_results(); // one per request_close, true when the window went
    // "show main", "hide main", "focus main", "destroy main", "tray", "quit 0", in order
    std::vector<std::string> log();
    // True while every message to the page was handed over on the loop thread.
    bool replies_on_loop_thread();
    std::thread::id loop_thread();

    // Failures to inject.
    void fail_tray(std::string text);
    void fail_window_ops(std::string text); // visibility, show, hide and focus fail
    void fail_resource_dir(std::string text);

private:
    class Window;
    void record(std::string entry);

    bool quit_asked();

    PostQueue posted_;
    std::mutex mutex_; // never held around a call into posted_, whose wake-up takes it
    std::condition_variable changed_;
    bool woken_ = false; // work arrived at an empty queue
    bool running_ = false;
    bool ended_ = false;
    std::optional<int> quit_status_;
    std::optional<int> exit_status_;
    std::thread::id loop_thread_;
    DesktopEvents* events_ = nullptr;

    std::string resource_dir_;
    std::string local_origin_;
    std::map<std::string, WindowRecord> windows_;
    std::optional<TrayDescription> tray_;
    std::vector<bool> close_results_;
    std::vector<std::string> log_;
    bool replies_on_loop_ = true;
    std::optional<std::string> tray_failure_;
    std::optional<std::string> window_failure_;
    std::optional<std::string> resource_failure_;
};

} // namespace halvoro::shell
