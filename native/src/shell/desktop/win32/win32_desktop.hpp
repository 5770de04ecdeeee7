#pragma once

// The Windows desktop: a Win32 window per configured window with its web view, a
// notification-area icon with its popup menu, and the thread's message loop. Work from other
// threads reaches the loop through a hidden message-only window and a locked queue.

#include "shell/desktop.hpp"
#include "shell/desktop/win32/icon.hpp"
#include "shell/desktop/win32/web_view.hpp"
#include "shell/post_queue.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace halvoro::desktop::win32 {

class Win32Desktop;

class Win32Window final : public shell::DesktopWindow {
public:
    ~Win32Window() override;

    Result<bool> is_visible() override;
    Status show() override;
    Status hide() override;
    Status set_focus() override;
    Result<std::string> title() override;
    Status set_size(int width, int height) override;
    Status destroy() override;
    void post_to_page(std::string text) override;

    HWND hwnd() const { return hwnd_; }
    UINT dpi() const { return dpi_; }

private:
    friend class Win32Desktop;
    Win32Window(Win32Desktop& desktop, const shell::WindowConfig& config);
    Status create(const shell::Icon& icon, const WebViewFactory& web_views);
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    Status require_window() const;
    SIZE outer_size_for(int logical_width, int logical_height) const;

    Win32Desktop& desktop_;
    shell::WindowConfig config_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    IconHandle big_icon_;
    IconHandle small_icon_;
    std::unique_ptr<WebView> web_view_;
};

class Win32Desktop final : public shell::Desktop {
public:
    explicit Win32Desktop(std::string_view asset_scheme,
                          WebViewFactory web_views = default_web_view_factory());
    ~Win32Desktop() override;

    // Desktop
    int run(shell::DesktopEvents& events) override;
    void post(std::function<void()> work) override;
    bool quit(int status) override;
    std::string local_origin() override;
    Result<std::string> resource_dir() override;
    Result<std::unique_ptr<shell::DesktopWindow>> create_window(const shell::WindowConfig& config,
                                                                const shell::Icon& icon) override;
    Status create_tray(const shell::TrayDescription& tray) override;

    // What the tray's window receives; event-loop thread. Exposed so the messages the
    // notification area would send can be delivered by hand.
    HWND tray_window() const { return tray_window_; }
    HWND message_window() const { return message_window_; }
    static UINT tray_callback_message();
    UINT taskbar_created_message() const { return taskbar_created_; }
    // The WM_COMMAND identifier of a tray menu item.
    std::optional<UINT> menu_command(std::string_view id) const;
    // Whether the notification area took the icon the last time it was added.
    bool tray_icon_added() const { return tray_added_; }

private:
    friend class Win32Window;
    shell::DesktopEvents* events() const { return events_; }
    static LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                              LPARAM lparam);
    static LRESULT CALLBACK tray_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_tray(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted_work();
    bool add_tray_icon();
    void remove_tray_icon();
    void open_tray_menu();

    std::string local_origin_;
    WebViewFactory web_views_;
    shell::DesktopEvents* events_ = nullptr;
    DWORD loop_thread_ = 0;
    HWND message_window_ = nullptr;

    shell::PostQueue posted_;
    // Guards the loop's state that quit() reads and writes from any thread: whether the loop
    // runs or has ended, its thread, and the first quit's status, which the loop also asks
    // before each posted job.
    std::mutex mutex_;
    bool running_ = false;
    bool ended_ = false;
    std::optional<int> quit_status_;

    HWND tray_window_ = nullptr;
    UINT taskbar_created_ = 0;
    shell::TrayDescription tray_;
    IconHandle tray_icon_;
    HMENU tray_menu_ = nullptr;
    std::vector<std::string> menu_ids_; // by command identifier - FIRST_MENU_COMMAND
    bool tray_created_ = false;
    bool tray_added_ = false;
};

} // namespace halvoro::desktop::win32
