#include "platform/locked_file.hpp"

#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/wide.hpp"

#include <random>
#include <windows.h>

namespace halvoro::platform {
namespace {

// Only SYSTEM and the Administrators, inherited by the file: an unelevated program of the
// signed-in user can neither enter the folder nor plant anything in it.
constexpr wchar_t PRIVATE_FOLDER_ACL[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

using win::Handle;

std::string last_error_text() {
    return last_os_error_text();
}

// The folder stays open without delete sharing, so it cannot be renamed or swapped while
// the file inside is in use.
Result<Handle> open_folder(const std::wstring& dir) {
    Handle h(::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        return fail(last_error_text());
    }
    return h;
}

Status remove_both(Handle& folder, const std::wstring& file, const std::wstring& dir) {
    folder.reset();
    if (!::DeleteFileW(file.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return fail(last_error_text());
    }
    if (!::RemoveDirectoryW(dir.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return fail(last_error_text());
    }
    return ok();
}

class WindowsLockedFile final : public LockedFile {
public:
    WindowsLockedFile(std::string path, std::wstring dir, Handle folder, Handle file)
        : path_(std::move(path)), dir_(std::move(dir)), folder_(std::move(folder)),
          file_(std::move(file)) {}

    const std::string& path() const override { return path_; }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        DWORD n = 0;
        const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!::ReadFile(file_.get(), buffer, want, &n, nullptr)) {
            return fail(last_error_text());
        }
        return static_cast<std::size_t>(n);
    }

    Status remove() override {
        file_.reset();
        return remove_both(folder_, win::widen(path_), dir_);
    }

private:
    std::string path_;
    std::wstring dir_;
    Handle folder_;
    Handle file_;
};

class WindowsStagedFile final : public StagedFile {
public:
    WindowsStagedFile(std::string path, std::wstring dir, Handle folder, Handle file)
        : path_(std::move(path)), dir_(std::move(dir)), folder_(std::move(folder)),
          file_(std::move(file)) {}
    ~WindowsStagedFile() override {
        if (file_.valid()) {
            file_.reset();
            (void)remove_both(folder_, win::widen(path_), dir_);
        }
    }

    const std::string& path() const override { return path_; }

    Status write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD n = 0;
            const DWORD chunk =
                bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
            if (!::WriteFile(file_.get(), bytes.data(), chunk, &n, nullptr)) {
                return fail(last_error_text());
            }
            bytes.remove_prefix(n);
        }
        return ok();
    }

    Result<std::unique_ptr<LockedFile>> lock() override {
        // A writer's handle would keep the installer from starting, so it is closed and the
        // file opened again for reading only, denying write and delete sharing. In between
        // the folder's access list keeps unelevated programs out, and whatever happened is
        // what the reader sees and what the signature check judges.
        file_.reset();
        const std::wstring wide = win::widen(path_);
        Handle reader(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!reader.valid()) {
            const std::string error = last_error_text();
            (void)remove_both(folder_, wide, dir_);
            return fail(error);
        }
        return std::make_unique<WindowsLockedFile>(path_, dir_, std::move(folder_),
                                                   std::move(reader));
    }

private:
    std::string path_;
    std::wstring dir_;
    Handle folder_;
    Handle file_;
};

std::string random_suffix() {
    std::random_device device;
    const unsigned long long value = (static_cast<unsigned long long>(device()) << 32) ^
                                     static_cast<unsigned long long>(device());
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (int shift = 60; shift >= 0; shift -= 4) {
        out += HEX[(value >> shift) & 0xF];
    }
    return out;
}

} // namespace

Result<std::unique_ptr<StagedFile>> create_staged_file(const std::string& parent_dir,
                                                       const std::string& name) {
    auto access = win::SecurityDescriptor::from_sddl(PRIVATE_FOLDER_ACL);
    if (!access) {
        return fail(access.error());
    }
    SECURITY_ATTRIBUTES attributes = access->attributes();
    // A fresh folder every time: an existing one (perhaps planted) is never reused.
    const std::string dir = join_path(parent_dir, "halvoro-update-" + random_suffix());
    const std::wstring wide_dir = win::widen(dir);
    if (!::CreateDirectoryW(wide_dir.c_str(), &attributes)) {
        return fail(last_error_text());
    }
    auto folder = open_folder(wide_dir);
    if (!folder) {
        ::RemoveDirectoryW(wide_dir.c_str());
        return fail(folder.error());
    }
    const std::string path = join_path(dir, name);
    Handle file(::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const std::string error = last_error_text();
        folder->reset();
        ::RemoveDirectoryW(wide_dir.c_str());
        return fail(error);
    }
    return std::make_unique<WindowsStagedFile>(path, wide_dir, std::move(*folder), std::move(file));
}

} // namespace halvoro::platform
