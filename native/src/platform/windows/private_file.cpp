#include "platform/private_file.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/write_all.hpp"

#include <algorithm>
#include <windows.h>

#include <sddl.h>

namespace halvoro::platform {
namespace {

// Full control for SYSTEM and Administrators only, nothing inherited from the folder
// (the user's temporary folder is writable, and readable, by unelevated programs).
constexpr wchar_t PRIVATE_FILE_ACCESS[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

constexpr DWORD REPARSE_POINT_REFUSED = 4395; // ERROR_REPARSE_POINT_ENCOUNTERED

} // namespace

Status write_private_file(const std::string& path, std::string_view bytes) {
    const std::wstring wide = win::widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return fail(os_error_text(static_cast<int>(REPARSE_POINT_REFUSED)));
        }
        // An existing file keeps its owner and access list through a truncation, so the
        // old one goes and a new one is made with ours.
        if (!::DeleteFileW(wide.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return fail(last_os_error_text());
        }
    }

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            PRIVATE_FILE_ACCESS, SDDL_REVISION_1, &descriptor, nullptr)) {
        return fail(last_os_error_text());
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // CREATE_NEW fails when anything, a link planted meanwhile included, is at the path;
    // FILE_FLAG_OPEN_REPARSE_POINT keeps a link from ever being followed.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD create_error = ::GetLastError();
    ::LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(os_error_text(static_cast<int>(create_error)));
    }

    return win::write_all_and_close(file, bytes);
}

} // namespace halvoro::platform
