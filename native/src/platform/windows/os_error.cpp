/*
 * Turns a Windows error code into the text "message (os error N)": the system's message for the
 * code with its trailing line breaks cut, or "Unknown error" when the system has none; the
 * last-error form reads GetLastError and formats that code.
 */
#include "platform/os_error.hpp"

#include "platform/windows/wide.hpp"

#include "common/format.hpp"
#include <windows.h>

namespace halvoro::platform {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // System messages usually end with a line break, which would otherwise sit inside the text
    // before the parenthesised code.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = L"Unknown error";
    }
    return fill("{} (os error {})", win::narrow(message), code);
}

std::string last_os_error_text() {
    return os_error_text(static_cast<int>(::GetLastError()));
}

} // namespace halvoro::platform
