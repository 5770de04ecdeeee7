/*
 * Gives each configured window its own Win32 top-level window and web view. Win32Desktop
 * constructs a Win32Window and calls create. create makes the window hidden, sizes and optionally
 * centres it for its monitor's DPI, and sets its icons. It then attaches a web view whose page
 * messages and asset requests go to the desktop's current events, and navigates to the start page.
 * The window procedure finds the object through GWLP_USERDATA, keeps the web view fitted, focused
 * and told of moves, and asks the events before a close. Once hwnd_ is cleared, at WM_NCDESTROY or
 * by destroy(), the methods that call require_window fail.
 */
#include "shell/desktop/win32/dpi.hpp"
#include "shell/desktop/win32/win32_desktop.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

#include <algorithm>

namespace halvoro::desktop::win32 {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"HalvoroWindow";

Status register_window_class(WNDPROC procedure) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    // CS_HREDRAW and CS_VREDRAW repaint the whole client area on any resize.
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = procedure;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // What shows until the page has painted.
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = WINDOW_CLASS;
    if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(platform::last_os_error_text());
    }
    return ok();
}

// The same style is passed to outer_size in outer_size_for, so sizes are computed for the frame
// the window really has.
DWORD window_style(const shell::WindowConfig& config) {
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!config.resizable) {
        style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    }
    return style;
}

} // namespace

Win32Window::Win32Window(Win32Desktop& desktop, const shell::WindowConfig& config)
    : desktop_(desktop), config_(config) {}

Win32Window::~Win32Window() {
    // The web view is released before its parent window is destroyed; hwnd_ is already null when
    // WM_NCDESTROY or destroy() came first.
    web_view_.reset();
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

Status Win32Window::create(const shell::Icon& icon, const WebViewFactory& web_views) {
    if (auto registered = register_window_class(&Win32Window::procedure); !registered) {
        return registered;
    }
    const DWORD style = window_style(config_);
    // Created hidden at a provisional place: the size and place follow from the DPI of the
    // monitor the window lands on, known only once it exists.
    hwnd_ = ::CreateWindowExW(0, WINDOW_CLASS, platform::win::widen(config_.title).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, ::GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) {
        return fail(platform::last_os_error_text());
    }
    // dpi_ is the window's own DPI from here on; WM_DPICHANGED keeps it current.
    dpi_ = dpi_for_window(hwnd_);

    const SIZE outer = outer_size_for(config_.width, config_.height);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0;
    int y = 0;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (config_.center &&
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // Never above or left of the work area, so the title bar stays reachable.
        x = std::max(work.left, work.left + (work.right - work.left - outer.cx) / 2);
        y = std::max(work.top, work.top + (work.bottom - work.top - outer.cy) / 2);
    } else {
        // SWP_NOMOVE keeps the CW_USEDEFAULT position and ignores x and y.
        flags |= SWP_NOMOVE;
    }
    ::SetWindowPos(hwnd_, nullptr, x, y, outer.cx, outer.cy, flags);

    if (!icon.rgba.empty()) {
        // An icon that cannot be made leaves the class's default; the window still works.
        if (auto large = make_icon(icon)) {
            big_icon_ = std::move(*large);
            ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
        }
        if (auto little = make_icon(icon)) {
            small_icon_ = std::move(*little);
            ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL,
                           reinterpret_cast<LPARAM>(small_icon_.get()));
        }
    }

    WebViewEvents events;
    // The events are looked up on every message, so page messages that arrive while no loop runs
    // are dropped.
    events.message = [this](std::string_view origin, std::string_view text) {
        if (shell::DesktopEvents* e = desktop_.events()) {
            e->page_message(config_.label, origin, text);
        }
    };
    Win32Desktop* desktop = &desktop_;
    events.asset = [desktop](std::string_view path) -> std::optional<shell::Asset> {
        shell::DesktopEvents* e = desktop->events();
        return e ? e->asset(path) : std::nullopt;
    };
    // Failing here leaves the window created; it is destroyed with this object when create_window
    // drops it.
    if (!web_views) {
        return fail("the desktop has no web view to show the page in");
    }
    // Made while the window is still hidden: the page decides when it is shown.
    auto view = web_views(WebViewSetup{hwnd_, desktop_.local_origin(), events});
    if (!view) {
        return fail(view.error());
    }
    web_view_ = std::move(*view);
    // The view is fitted to the client area before navigating, and WM_SIZE refits it later.
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    web_view_->fit(client);
    web_view_->navigate(start_url(desktop_.local_origin(), config_.url));

    if (config_.visible) {
        ::ShowWindow(hwnd_, SW_SHOW);
    }
    return ok();
}

// Logical sizes are scaled to dpi_ before outer_size turns them into the outer size for this
// window's style.
SIZE Win32Window::outer_size_for(int logical_width, int logical_height) const {
    return outer_size(scale(logical_width, dpi_), scale(logical_height, dpi_),
                      window_style(config_), 0, dpi_);
}

LRESULT CALLBACK Win32Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // hwnd_ is set at WM_NCCREATE so handle() can use it for the messages sent before
    // CreateWindowExW returns.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) {
        // WM_GETMINMAXINFO comes before WM_NCCREATE.
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND hwnd = hwnd_;
    switch (message) {
    case WM_GETMINMAXINFO:
        // Only the configured axes are limited: a min_width alone sets ptMinTrackSize.x and leaves
        // the height to the system.
        if (config_.min_width || config_.min_height) {
            const SIZE least =
                outer_size_for(config_.min_width.value_or(0), config_.min_height.value_or(0));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            if (config_.min_width) {
                info->ptMinTrackSize.x = least.cx;
            }
            if (config_.min_height) {
                info->ptMinTrackSize.y = least.cy;
            }
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // The low word of wparam is the new DPI. Applying the suggested rectangle changes the
        // size, and the WM_SIZE that follows refits the web view.
        dpi_ = LOWORD(wparam);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (web_view_) {
            RECT client{};
            ::GetClientRect(hwnd, &client);
            web_view_->fit(client);
        }
        break;
    case WM_MOVE:
        if (web_view_) {
            web_view_->moved();
        }
        break;
    case WM_SETFOCUS:
        if (web_view_) {
            web_view_->focus();
        }
        break;
    case WM_CLOSE: {
        // When the close goes ahead the shell destroys this window, and this object with
        // it, inside close_requested: nothing of `this` is touched after it.
        shell::DesktopEvents* events = desktop_.events();
        // The label and hwnd are kept in locals because close_requested may destroy this object;
        // IsWindow then skips a window the shell has already destroyed.
        const std::string label = config_.label;
        const bool closed = events == nullptr || events->close_requested(label);
        if (closed && ::IsWindow(hwnd)) {
            ::DestroyWindow(hwnd);
        }
        return 0;
    }
    case WM_DESTROY:
        // The control is closed with its window, whoever destroys it.
        web_view_.reset();
        break;
    // WM_NCDESTROY is the last message. Clearing the pointer sends anything later to
    // DefWindowProcW, and a null hwnd_ makes require_window fail.
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

Status Win32Window::require_window() const {
    if (hwnd_ == nullptr) {
        return fail("the window " + config_.label + " is gone");
    }
    return ok();
}

Result<bool> Win32Window::is_visible() {
    if (auto alive = require_window(); !alive) {
        return fail(alive.error());
    }
    return ::IsWindowVisible(hwnd_) != FALSE;
}

Status Win32Window::show() {
    if (auto alive = require_window(); !alive) {
        return alive;
    }
    ::ShowWindow(hwnd_, SW_SHOW);
    if (web_view_) {
        web_view_->focus();
    }
    return ok();
}

Status Win32Window::hide() {
    if (auto alive = require_window(); !alive) {
        return alive;
    }
    ::ShowWindow(hwnd_, SW_HIDE);
    return ok();
}

Status Win32Window::set_focus() {
    if (auto alive = require_window(); !alive) {
        return alive;
    }
    if (::IsIconic(hwnd_)) {
        ::ShowWindow(hwnd_, SW_RESTORE);
    }
    // Windows may refuse the foreground to a process the user is not working in; the
    // taskbar button then flashes instead, which is all that can be done.
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
    return ok();
}

Result<std::string> Win32Window::title() {
    if (auto alive = require_window(); !alive) {
        return fail(alive.error());
    }
    // One character more than the length, for the terminator GetWindowTextW writes; a negative
    // count is treated as empty.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    const int n = ::GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return platform::win::narrow(text);
}

Status Win32Window::set_size(int width, int height) {
    if (auto alive = require_window(); !alive) {
        return alive;
    }
    const SIZE outer = outer_size_for(width, height);
    // SWP_NOMOVE keeps the place; only the outer size, computed at the current DPI, changes.
    if (!::SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return fail(platform::last_os_error_text());
    }
    return ok();
}

Status Win32Window::destroy() {
    // Calling it again is harmless: the view is already null and hwnd_ is cleared before
    // DestroyWindow.
    web_view_.reset();
    if (hwnd_ != nullptr) {
        HWND hwnd = hwnd_;
        // hwnd_ and the window's pointer are cleared first, so WM_DESTROY and WM_NCDESTROY go to
        // DefWindowProcW instead of this object.
        hwnd_ = nullptr;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd);
    }
    return ok();
}

void Win32Window::post_to_page(std::string text) {
    // Text for a window without a web view, before creation or after destruction, is dropped.
    if (web_view_) {
        web_view_->post_to_page(text);
    }
}

} // namespace halvoro::desktop::win32
