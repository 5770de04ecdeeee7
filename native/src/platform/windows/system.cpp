/*
 * Windows answers to the platform's questions about the running process and machine: the
 * executable's path and folder, its arguments, the temp, system and shared data folders,
 * environment variables, the user's SID, path joining, and opening an address through the desktop
 * shell. Text from Win32 comes back as UTF-16 and leaves through win::narrow; UTF-8 going in
 * passes through win::widen. Some calls give a Result carrying the OS error text, some fall back
 * to a fixed folder, and env_var gives none for an unset or unreadable variable.
 */
#include "platform/system.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/desktop_shell.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <exdisp.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <vector>

namespace halvoro::platform {

// Starts at MAX_PATH characters and doubles the buffer until the name fits, e.g. 260, then 520,
// then 1040, because a name that is too long comes back cut to the buffer's full size.
Result<std::string> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return fail(last_os_error_text());
        }
        // Only a count below the size shows the name was not cut; the resize drops the unused
        // characters before narrowing.
        if (n < buffer.size()) {
            buffer.resize(n);
            return win::narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Splits the process's command line by the Windows rules and skips argv[0], the program itself; a
// failed split gives an empty list rather than an error.
std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(win::narrow(argv[i]));
    }
    ::LocalFree(argv);
    return args;
}

Result<std::string> executable_dir() {
    auto path = executable_path();
    if (!path) {
        return path;
    }
    // Either separator counts, e.g. "C:\\app\\x.exe" gives "C:\\app"; a bare file name with no
    // folder gives ".".
    const auto sep = path->find_last_of("\\/");
    return sep == std::string::npos ? std::string(".") : path->substr(0, sep);
}

std::string temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    // The count excludes the terminating null, so the view holds just the path; on failure the
    // count is 0 and the result is empty.
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    return win::narrow(std::wstring_view(buffer, n));
}

std::optional<std::string> env_var(std::string_view name) {
    const std::wstring wide_name = win::widen(name);
    // A first call with no buffer gives the size needed, terminator included; 0 with
    // ERROR_ENVVAR_NOT_FOUND means unset, and 0 for any other reason gives empty text.
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The second call returns the characters copied without the terminator, so the resize drops
    // the trailing null.
    value.resize(n);
    // A value holding an unpaired surrogate is reported as unset rather than narrowed with U+FFFD
    // in its place.
    if (!win::is_valid_utf16(value)) {
        return std::nullopt;
    }
    return win::narrow(value);
}

bool path_exists(const std::string& path) {
    // Any attributes at all count, so folders exist too; a query that fails for any reason, such
    // as access denied, reads as absent.
    return ::GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string system_dir() {
    wchar_t buffer[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    // A count at or above MAX_PATH is the size the call would need, so the buffer was too small;
    // that case and failure both fall back to the fixed folder.
    if (n == 0 || n >= MAX_PATH) {
        return "C:\\Windows\\System32";
    }
    return win::narrow(std::wstring_view(buffer, n));
}

std::string program_data_dir() {
    wchar_t buffer[MAX_PATH];
    // The all-users application data folder; any result other than S_OK falls back to the fixed
    // folder.
    if (::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) !=
        S_OK) {
        return "C:\\ProgramData";
    }
    return win::narrow(buffer);
}

// Reads TokenUser from the process token in two calls: the first only reports the size it needs,
// and the second fills a buffer of that size.
Result<std::string> current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return fail(last_os_error_text());
    }
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        // Taken before CloseHandle so that closing the token cannot replace the error being
        // reported.
        const DWORD error = ::GetLastError();
        ::CloseHandle(token);
        return fail(os_error_text(static_cast<int>(error)));
    }
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    // The SID points into buffer, which lives until after the conversion; the string it yields is
    // freed with LocalFree once narrowed.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return fail(last_os_error_text());
    }
    std::string sid = win::narrow(text);
    ::LocalFree(text);
    return sid;
}

// Adds a backslash only when dir is non-empty and lacks a separator: ("C:\\a", "b") gives
// "C:\\a\\b", while ("C:\\a\\", "b") and ("", "b") add none.
std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') {
        out += '\\';
    }
    out += name;
    return out;
}

Status open_with_system(const std::string& address) {
    // COM for the call, in the apartment the thread already has (the loop's, usually).
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Stays the no-shell failure unless the shell's window list is reached.
    Status result = fail(win::NO_DESKTOP_SHELL_TEXT);
    {
        // The shell's list of its windows lives in the desktop shell's process; when none
        // runs there is no list, and nothing is opened.
        Microsoft::WRL::ComPtr<IShellWindows> windows;
        // CLSCTX_LOCAL_SERVER asks the running shell's process for its list; a null pointer after
        // success is also treated as no shell.
        if (SUCCEEDED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                         IID_IShellWindows,
                                         reinterpret_cast<void**>(windows.GetAddressOf()))) &&
            windows) {
            result = win::open_with_desktop_shell(*windows.Get(), address);
        }
    }
    // The block above has ended, so the ComPtr has released its interface before COM is
    // uninitialized; only a successful CoInitializeEx (S_OK or S_FALSE) is balanced, not one
    // refused for another apartment mode.
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return result;
}

} // namespace halvoro::platform
