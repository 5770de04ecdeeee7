#include "platform/single_instance.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/wide.hpp"

#include <vector>

#include <windows.h>

#include <aclapi.h> // after windows.h, which they need
#include <sddl.h>

namespace halvoro::platform {
namespace {

std::unexpected<std::string> os_failure(DWORD error) {
    return fail(os_error_text(static_cast<int>(error)));
}

// The user of the process's token as SDDL text ("S-1-5-21-…").
Result<std::wstring> user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return fail(last_os_error_text());
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const BOOL got =
        size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    const DWORD error = ::GetLastError();
    ::CloseHandle(token);
    if (!got) {
        return os_failure(error);
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return fail(last_os_error_text());
    }
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// An existing mutex of that name must be owned by the user: anyone else's (another user in
// the session, squatting the name) would keep the program from ever starting.
Status check_owner(HANDLE mutex, const std::wstring& sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                          &owner, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return os_failure(error);
    }
    wchar_t* text = nullptr;
    const bool ours = owner != nullptr && ::ConvertSidToStringSidW(owner, &text) && sid == text;
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return ours ? ok() : os_failure(ERROR_ACCESS_DENIED);
}

class WindowsSingleInstance final : public SingleInstance {
public:
    WindowsSingleInstance(std::wstring window_class, UINT show_message)
        : class_(std::move(window_class)), show_message_(show_message) {}

    // On the thread that claimed: the window and the mutex's ownership are that thread's.
    ~WindowsSingleInstance() override {
        if (window_ != nullptr) {
            ::DestroyWindow(window_);
        }
        if (mutex_handle_ != nullptr) {
            if (owner_) {
                ::ReleaseMutex(mutex_handle_);
            }
            ::CloseHandle(mutex_handle_);
        }
    }

    Status create_window() {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = &WindowsSingleInstance::procedure;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = class_.c_str();
        if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return fail(last_os_error_text());
        }
        // Message-only: never shown, and found by its class alone.
        window_ = ::CreateWindowExW(0, class_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), this);
        return window_ != nullptr ? ok() : fail(last_os_error_text());
    }

    // A later start finds no window of this copy's to post to, and waits for the mutex.
    void stop_taking_requests() override {
        SingleInstance::stop_taking_requests();
        if (window_ != nullptr) {
            ::DestroyWindow(window_);
            window_ = nullptr;
        }
    }

    HWND window() const { return window_; }
    void hold(HANDLE mutex, bool owner) {
        mutex_handle_ = mutex;
        owner_ = owner;
    }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<WindowsSingleInstance*>(
                reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self =
            reinterpret_cast<WindowsSingleInstance*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr && message == self->show_message_ && self->owner_) {
            self->deliver();
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    std::wstring class_;
    UINT show_message_;
    HWND window_ = nullptr;
    HANDLE mutex_handle_ = nullptr;
    bool owner_ = false;
};

// Asks every other copy's window to show; true when one took the message. The later start
// has the foreground right (the user just started it) and hands it on.
bool ask_first_copy(const std::wstring& window_class, UINT show_message, HWND own) {
    bool asked = false;
    for (HWND window = nullptr;
         (window = ::FindWindowExW(HWND_MESSAGE, window, window_class.c_str(), nullptr)) !=
         nullptr;) {
        if (window == own) {
            continue;
        }
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        ::AllowSetForegroundWindow(pid);
        asked = ::PostMessageW(window, show_message, 0, 0) != FALSE || asked;
    }
    return asked;
}

} // namespace

Result<InstanceClaim> claim_single_instance(std::string_view identifier, const std::string&) {
    const std::wstring name = win::widen(identifier) + L".single-instance";
    const UINT show_message = ::RegisterWindowMessageW((name + L".show").c_str());
    if (show_message == 0) {
        return fail(last_os_error_text());
    }
    auto instance = std::make_unique<WindowsSingleInstance>(name, show_message);
    // Before the mutex: a copy that holds the mutex has its window already.
    HALVORO_TRY(instance->create_window());

    auto sid = user_sid();
    if (!sid) {
        return fail(sid.error());
    }
    // Owned by the user and open to the user alone (and the system): Local\ is the session's
    // namespace, which other users' processes may share.
    auto access = win::SecurityDescriptor::from_sddl(
        (L"O:" + *sid + L"D:P(A;;GA;;;" + *sid + L")(A;;GA;;;SY)").c_str());
    if (!access) {
        return fail(access.error());
    }
    SECURITY_ATTRIBUTES attributes = access->attributes();
    HANDLE mutex = ::CreateMutexW(&attributes, FALSE, (L"Local\\" + name).c_str());
    if (mutex == nullptr) {
        return fail(last_os_error_text());
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (auto ours = check_owner(mutex, *sid); !ours) {
            ::CloseHandle(mutex);
            return fail(ours.error());
        }
    }
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        instance->hold(mutex, true);
        InstanceClaim claim;
        claim.first = std::move(instance);
        return claim;
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(mutex);
    if (waited != WAIT_TIMEOUT) {
        return os_failure(error);
    }
    InstanceClaim claim;
    claim.asked = ask_first_copy(name, show_message, instance->window());
    return claim;
}

} // namespace halvoro::platform
