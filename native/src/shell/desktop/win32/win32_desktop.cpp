/*
 * Runs the thread's Win32 message loop and the notification-area icon for the desktop shell, and
 * creates its windows. run() registers and creates a hidden message-only window, publishes the
 * loop thread and events under mutex_, and opens posted_ so jobs from other threads wake the loop
 * with WM_RUN_POSTED_WORK. It then pumps messages until WM_QUIT. quit() may be called from any
 * thread before, during or after run(), and the first status it is given is the one run() returns.
 * create_tray builds the popup menu and a hidden top-level tray window, whose procedure turns icon
 * callbacks and menu commands into DesktopEvents calls while events_ is set.
 */
#include "shell/desktop/win32/win32_desktop.hpp"

#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"
#include "shell/fatal.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace halvoro::desktop::win32 {
namespace {

constexpr wchar_t MESSAGE_CLASS[] = L"HalvoroMessages";
constexpr wchar_t TRAY_CLASS[] = L"HalvoroTray";

// On the message-only window.
constexpr UINT WM_RUN_POSTED_WORK = WM_APP + 1;
constexpr UINT WM_QUIT_LOOP = WM_APP + 2; // wparam: the exit status
// On the tray's window, from the notification area.
constexpr UINT WM_TRAY_CALLBACK = WM_APP + 3;

constexpr UINT TRAY_ICON_ID = 1;
// Menu commands are numbered from here by entry position, separators included, so
// menu_ids_[command - 1000] gives an entry's id.
constexpr UINT FIRST_MENU_COMMAND = 1000;

// A class already registered, by an earlier run or another desktop, counts as success.
Status register_class(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.lpfnWndProc = procedure;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = name;
    if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(platform::last_os_error_text());
    }
    return ok();
}

// The object arrives as the last CreateWindowExW argument at WM_NCCREATE and is kept in
// GWLP_USERDATA; messages before that give nullptr, which the procedures pass to DefWindowProcW.
template <class T> T* owner_of(HWND hwnd, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return self;
    }
    return reinterpret_cast<T*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

} // namespace

Win32Desktop::Win32Desktop(std::string_view asset_scheme, WebViewFactory web_views)
    : local_origin_("http://" + std::string(asset_scheme) + ".localhost"),
      web_views_(std::move(web_views)) {}

Win32Desktop::~Win32Desktop() {
    // The icon is removed while tray_window_, which identifies it to the notification area, still
    // exists.
    remove_tray_icon();
    if (tray_menu_ != nullptr) {
        ::DestroyMenu(tray_menu_);
    }
    if (tray_window_ != nullptr) {
        ::DestroyWindow(tray_window_);
    }
    if (message_window_ != nullptr) {
        ::DestroyWindow(message_window_);
    }
}

int Win32Desktop::run(shell::DesktopEvents& events) {
    // WebView2 needs a single-threaded apartment on the thread that owns its windows. Never
    // uninitialised: the shell may still hold web views after the loop has ended.
    (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (auto registered = register_class(MESSAGE_CLASS, &Win32Desktop::message_procedure);
        !registered) {
        shell::fatal("failed to register the message window: " + registered.error());
    }
    message_window_ = ::CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), this);
    if (message_window_ == nullptr) {
        shell::fatal("failed to create the message window: " + platform::last_os_error_text());
    }
    // The thread, the events and running_ are published under mutex_ so that quit() on another
    // thread sees them together; a status left by a quit before run() started is picked up in the
    // same step.
    std::optional<int> quit_first;
    {
        std::lock_guard lock(mutex_);
        loop_thread_ = ::GetCurrentThreadId();
        events_ = &events;
        running_ = true;
        quit_first = quit_status_;
    }
    // From here on, posting a job wakes the loop by sending WM_RUN_POSTED_WORK to the message-only
    // window.
    posted_.open([window = message_window_] { ::PostMessageW(window, WM_RUN_POSTED_WORK, 0, 0); });
    events.ready();
    // A quit asked for before run() ends the loop only now, after ready(), so the shell still sees
    // ready() before the loop ends.
    if (quit_first) {
        ::PostQuitMessage(*quit_first);
    }

    int status = 0;
    MSG message{};
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW returns 0 only for WM_QUIT, whose wParam holds the PostQuitMessage status,
        // and -1 on failure.
        if (got == 0) {
            status = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            shell::fatal("the message loop failed: " + platform::last_os_error_text());
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // ended_ makes any later quit() return false, and the first quit's status wins over the
        // one carried by WM_QUIT.
        ended_ = true;
        status = quit_status_.value_or(status);
    }
    // After the loop, posted work is ended, the icon leaves the notification area, and events_ is
    // cleared so window and tray handlers raise no more events.
    posted_.end();
    remove_tray_icon();
    events_ = nullptr;
    return status;
}

void Win32Desktop::post(std::function<void()> work) {
    posted_.post(std::move(work));
}

void Win32Desktop::run_posted_work() {
    // The check reads quit_status_ under mutex_, since quit() may set it from another thread while
    // jobs run.
    posted_.run_pending([this] {
        std::lock_guard lock(mutex_);
        return quit_status_.has_value();
    });
}

// Returns false only once run() has ended, or when the message to the loop thread cannot be
// posted; a repeated call keeps the first status.
bool Win32Desktop::quit(int status) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return false;
    }
    if (quit_status_) {
        return true; // the first quit names the status and is on its way
    }
    quit_status_ = status;
    if (!running_) {
        return true; // run() ends the loop as soon as it has reported ready
    }
    // PostQuitMessage reaches only the calling thread's queue, so a quit from another thread goes
    // through WM_QUIT_LOOP, and message_procedure posts it again from the loop thread.
    if (::GetCurrentThreadId() == loop_thread_) {
        ::PostQuitMessage(status);
        return true;
    }
    return ::PostMessageW(message_window_, WM_QUIT_LOOP, static_cast<WPARAM>(status), 0) != FALSE;
}

std::string Win32Desktop::local_origin() {
    return local_origin_;
}

Result<std::string> Win32Desktop::resource_dir() {
    return platform::executable_dir();
}

Result<std::unique_ptr<shell::DesktopWindow>>
Win32Desktop::create_window(const shell::WindowConfig& config, const shell::Icon& icon) {
    // The constructor is private to Win32Desktop, hence new. A window whose create fails is
    // destroyed with this unique_ptr, its HWND included.
    std::unique_ptr<Win32Window> window(new Win32Window(*this, config));
    if (auto created = window->create(icon, web_views_); !created) {
        return fail(created.error());
    }
    return std::unique_ptr<shell::DesktopWindow>(std::move(window));
}

LRESULT CALLBACK Win32Desktop::message_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
    auto* self = owner_of<Win32Desktop>(hwnd, message, lparam);
    if (self != nullptr) {
        if (message == WM_RUN_POSTED_WORK) {
            self->run_posted_work();
            return 0;
        }
        if (message == WM_QUIT_LOOP) {
            ::PostQuitMessage(static_cast<int>(wparam));
            return 0;
        }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- The tray icon ---------------------------------------------------------------------------

UINT Win32Desktop::tray_callback_message() {
    return WM_TRAY_CALLBACK;
}

// Separators hold empty ids and an empty id never matches, so positions stay aligned with command
// numbers: entries "open", a separator, then "quit" give ids ["open", "", "quit"], and "quit"
// yields 1002.
std::optional<UINT> Win32Desktop::menu_command(std::string_view id) const {
    for (std::size_t i = 0; i < menu_ids_.size(); ++i) {
        if (!id.empty() && menu_ids_[i] == id) {
            return FIRST_MENU_COMMAND + static_cast<UINT>(i);
        }
    }
    return std::nullopt;
}

// Nothing is stored in the tray members until the tray window exists, so a failed call leaves
// tray_created_ false and can be made again; each error path after CreatePopupMenu destroys the
// menu built so far.
Status Win32Desktop::create_tray(const shell::TrayDescription& tray) {
    if (tray_created_) {
        return fail("the tray icon exists already");
    }
    auto icon = make_icon(tray.icon);
    if (!icon) {
        return fail("failed to make the tray icon's image: " + icon.error());
    }
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) {
        return fail(platform::last_os_error_text());
    }
    std::vector<std::string> ids;
    for (const shell::MenuEntry& entry : tray.menu.entries) {
        // Each entry, item or separator, takes the next command number and one slot in ids.
        const UINT command = FIRST_MENU_COMMAND + static_cast<UINT>(ids.size());
        BOOL added = FALSE;
        if (const auto* item = std::get_if<shell::MenuItem>(&entry)) {
            std::wstring text = platform::win::widen(item->text);
            if (item->accelerator) {
                // Text after a tab is drawn right-aligned in the menu as a hint only; no keyboard
                // shortcut is registered here.
                text += L"\t" + platform::win::widen(*item->accelerator);
            }
            added = ::AppendMenuW(menu, MF_STRING | (item->enabled ? 0 : MF_GRAYED), command,
                                  text.c_str());
            ids.push_back(item->id);
        } else {
            added = ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ids.emplace_back();
        }
        if (!added) {
            const std::string error = platform::last_os_error_text();
            ::DestroyMenu(menu);
            return fail(error);
        }
    }

    if (auto registered = register_class(TRAY_CLASS, &Win32Desktop::tray_procedure); !registered) {
        ::DestroyMenu(menu);
        return registered;
    }
    // A hidden top-level window, not a message-only one: only top-level windows hear the
    // "TaskbarCreated" broadcast, and the menu needs a window that can take the foreground.
    tray_window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_CLASS, L"Halvoro", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (tray_window_ == nullptr) {
        const std::string error = platform::last_os_error_text();
        ::DestroyMenu(menu);
        return fail(error);
    }
    // A result of 0 means the registration failed; handle_tray then never treats any message as
    // TaskbarCreated.
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // The program runs elevated and Explorer does not: let its broadcast through.
    ::ChangeWindowMessageFilterEx(tray_window_, taskbar_created_, MSGFLT_ALLOW, nullptr);

    tray_ = tray;
    tray_icon_ = std::move(*icon);
    tray_menu_ = menu;
    menu_ids_ = std::move(ids);
    tray_created_ = true;
    // A notification area that is not up yet (early at sign-in) announces itself with
    // "TaskbarCreated", and the icon is added then.
    add_tray_icon();
    return ok();
}

bool Win32Desktop::add_tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray_window_;
    data.uID = TRAY_ICON_ID;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_CALLBACK;
    data.hIcon = tray_icon_.get();
    const std::wstring tip = platform::win::widen(tray_.tooltip);
    // The tooltip is cut to fit szTip with room for its terminator, which the zeroed struct
    // already supplies: a 200-character tooltip keeps its first 127 characters in the
    // 128-character field.
    const std::size_t room = sizeof(data.szTip) / sizeof(data.szTip[0]) - 1;
    tip.copy(data.szTip, std::min(tip.size(), room));
    // tray_added_ records whether the shell took the icon; remove_tray_icon deletes only in that
    // case, and a later TaskbarCreated tries again.
    tray_added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return tray_added_;
}

void Win32Desktop::remove_tray_icon() {
    if (!tray_added_) {
        return;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray_window_;
    data.uID = TRAY_ICON_ID;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    tray_added_ = false;
}

// TrackPopupMenu returns only when the menu closes; a chosen item arrives as WM_COMMAND on
// tray_window_ and reaches handle_tray.
void Win32Desktop::open_tray_menu() {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Without the foreground the menu would not close when the user clicks elsewhere; the
    // WM_NULL after it lets a second click on the icon open it again at once.
    ::SetForegroundWindow(tray_window_);
    ::TrackPopupMenu(tray_menu_, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, tray_window_, nullptr);
    ::PostMessageW(tray_window_, WM_NULL, 0, 0);
}

LRESULT CALLBACK Win32Desktop::tray_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    auto* self = owner_of<Win32Desktop>(hwnd, message, lparam);
    return self ? self->handle_tray(hwnd, message, wparam, lparam)
                : ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Win32Desktop::handle_tray(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    using Kind = shell::TrayIconEvent::Kind;
    using shell::MouseButton;
    using shell::MouseButtonState;
    if (message == WM_TRAY_CALLBACK) {
        std::optional<shell::TrayIconEvent> event;
        // The mouse message is in the low word of lparam. Messages not listed raise no event but
        // still reach the menu check below.
        switch (LOWORD(lparam)) {
        case WM_LBUTTONDOWN:
            event = {Kind::click, MouseButton::left, MouseButtonState::down};
            break;
        case WM_LBUTTONUP:
            event = {Kind::click, MouseButton::left, MouseButtonState::up};
            break;
        case WM_LBUTTONDBLCLK:
            event = {Kind::double_click, MouseButton::left, MouseButtonState::up};
            break;
        case WM_RBUTTONDOWN:
            event = {Kind::click, MouseButton::right, MouseButtonState::down};
            break;
        case WM_RBUTTONUP:
            event = {Kind::click, MouseButton::right, MouseButtonState::up};
            break;
        case WM_RBUTTONDBLCLK:
            event = {Kind::double_click, MouseButton::right, MouseButtonState::up};
            break;
        case WM_MBUTTONDOWN:
            event = {Kind::click, MouseButton::middle, MouseButtonState::down};
            break;
        case WM_MBUTTONUP:
            event = {Kind::click, MouseButton::middle, MouseButtonState::up};
            break;
        case WM_MBUTTONDBLCLK:
            event = {Kind::double_click, MouseButton::middle, MouseButtonState::up};
            break;
        case WM_MOUSEMOVE:
            event = {Kind::move, MouseButton::left, MouseButtonState::up};
            break;
        default:
            break;
        }
        // events_ is null outside run(), so callbacks at other times raise nothing.
        if (event && events_ != nullptr) {
            events_->tray_icon_event(*event);
        }
        // The menu opens on release: always for the right button, for the left only when
        // menu_on_left_click is set, and never for an empty menu.
        const bool released = LOWORD(lparam) == WM_RBUTTONUP ||
                              (tray_.menu_on_left_click && LOWORD(lparam) == WM_LBUTTONUP);
        if (released && !tray_.menu.entries.empty()) {
            open_tray_menu();
        }
        return 0;
    }
    // A high word of 0 marks a menu command, not an accelerator or a control notification.
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        const UINT command = LOWORD(wparam);
        // Unsigned arithmetic, with the lower bound checked first, keeps the index inside
        // menu_ids_; separators' empty ids raise no event.
        if (command >= FIRST_MENU_COMMAND && command - FIRST_MENU_COMMAND < menu_ids_.size()) {
            const std::string id = menu_ids_[command - FIRST_MENU_COMMAND];
            if (!id.empty() && events_ != nullptr) {
                events_->menu_event(id);
            }
        }
        return 0;
    }
    // Without the non-zero check, a failed registration would make every WM_NULL, such as the one
    // open_tray_menu posts, add the icon again.
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        add_tray_icon();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

} // namespace halvoro::desktop::win32

namespace halvoro::shell {

Result<std::unique_ptr<Desktop>> make_desktop(std::string_view asset_scheme) {
    // Uses the default web view factory.
    return std::unique_ptr<Desktop>(std::make_unique<desktop::win32::Win32Desktop>(asset_scheme));
}

} // namespace halvoro::shell
