#include "platform/private_file.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/write_all.hpp"

#include <windows.h>

#include <aclapi.h> // after windows.h, which it needs

namespace halvoro::platform {
namespace {

// Full control for SYSTEM and Administrators only, nothing inherited from the folder.
constexpr wchar_t PRIVATE_FILE_ACCESS[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The same for a folder and, inherited, for what is made in it; owned by the Administrators,
// so that no unelevated program holds the owner's right to change the access list.
constexpr wchar_t PRIVATE_FOLDER_ACCESS[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

class WindowsHeldFile final : public HeldFile {
public:
    WindowsHeldFile(std::string path, HANDLE file) : path_(std::move(path)), file_(file) {}
    WindowsHeldFile(const WindowsHeldFile&) = delete;
    WindowsHeldFile& operator=(const WindowsHeldFile&) = delete;
    ~WindowsHeldFile() override { ::CloseHandle(file_); }

    const std::string& path() const override { return path_; }

private:
    std::string path_;
    HANDLE file_;
};

std::unexpected<std::string> os_failure(DWORD error) {
    return fail(os_error_text(static_cast<int>(error)));
}

// Gives an existing folder our owner and access list; a reparse point or a file is refused.
Status take_folder(const std::wstring& path, const win::SecurityDescriptor& access) {
    HANDLE folder =
        ::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return fail(last_os_error_text());
    }
    DWORD error = ERROR_SUCCESS;
    BY_HANDLE_FILE_INFORMATION info{};
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!::GetFileInformationByHandle(folder, &info)) {
        error = ::GetLastError();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = win::REPARSE_POINT_REFUSED;
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY;
    } else if (!::GetSecurityDescriptorOwner(access.get(), &owner, &defaulted) ||
               !::GetSecurityDescriptorDacl(access.get(), &present, &dacl, &defaulted)) {
        error = ::GetLastError();
    } else {
        error = ::SetSecurityInfo(folder, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  owner, nullptr, dacl, nullptr);
    }
    ::CloseHandle(folder);
    return error == ERROR_SUCCESS ? ok() : os_failure(error);
}

} // namespace

Result<std::unique_ptr<HeldFile>> write_private_file(const std::string& path,
                                                     std::string_view bytes) {
    auto access = win::SecurityDescriptor::from_sddl(PRIVATE_FILE_ACCESS);
    if (!access) {
        return fail(access.error());
    }
    SECURITY_ATTRIBUTES security = access->attributes();
    // Readers may share it; writers and deleters may not, for as long as it is held.
    auto file = win::create_new_file(path, FILE_SHARE_READ, &security);
    if (!file) {
        return fail(file.error());
    }
    if (auto written = win::write_all(*file, bytes); !written) {
        ::CloseHandle(*file);
        return fail(written.error());
    }
    return std::make_unique<WindowsHeldFile>(path, *file);
}

Status make_private_folder(const std::string& path) {
    auto access = win::SecurityDescriptor::from_sddl(PRIVATE_FOLDER_ACCESS);
    if (!access) {
        return fail(access.error());
    }
    SECURITY_ATTRIBUTES security = access->attributes();
    const std::wstring wide = win::widen(path);
    if (::CreateDirectoryW(wide.c_str(), &security)) {
        return ok();
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(last_os_error_text());
    }
    // Perhaps made by an unelevated program to keep rights in it: it is taken over.
    return take_folder(wide, *access);
}

} // namespace halvoro::platform
