/*
 * Windows file primitives. Bytes are written in bounded chunks, files are read whole, and folder
 * chains and parent paths are worked out. New files and replacements refuse reparse points and
 * keep the parent folder open without delete sharing until the file is in place. replace_file
 * writes a uniquely named temporary file, then flushes, closes and moves it over the target, and
 * deletes the temporary file on any failure.
 */
#include "platform/files.hpp"

#include "common/format.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/write_all.hpp"

#include <algorithm>
#include <atomic>
#include <windows.h>

namespace halvoro::platform {

Status win::write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        // Each call is capped at 1 GiB (1u << 30) so the count fits a DWORD. WriteFile may write
        // less than asked, and only the written prefix is dropped, so a 3 GiB buffer takes at
        // least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), chunk, &n, nullptr)) {
            return fail(last_os_error_text());
        }
        bytes.remove_prefix(n);
    }
    return ok();
}

// Takes ownership of `file` and closes it on every path. A write error is returned ahead of any
// error from the close.
Status win::write_all_and_close(HANDLE file, std::string_view bytes) {
    if (auto written = write_all(file, bytes); !written) {
        ::CloseHandle(file);
        return written;
    }
    if (!::CloseHandle(file)) {
        return fail(last_os_error_text());
    }
    return ok();
}

namespace {

// The folder of `path` itself, not what a link there points to, held without delete sharing
// so it cannot be swapped for another meanwhile; no handle when it cannot be
// opened (the file's creation in it then fails with the system's own reason). A folder that
// is a reparse point is refused.
Result<win::Handle> open_own_folder(const std::string& path) {
    // A bare name such as "a.txt" has no parent, so the current folder "." is opened instead.
    std::string dir = parent_path(path);
    if (dir.empty()) {
        dir = ".";
    }
    // FILE_FLAG_BACKUP_SEMANTICS is needed to get a handle to a folder at all.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so its attributes can be checked below.
    win::Handle folder(::CreateFileW(
        win::widen(dir).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.valid()) {
        return folder;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD error = 0;
    if (!::GetFileInformationByHandle(folder.get(), &info)) {
        error = ::GetLastError();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = win::REPARSE_POINT_REFUSED;
    }
    // Zero means the information was read and no reparse point was found.
    if (error != 0) {
        return fail(os_error_text(static_cast<int>(error)));
    }
    return folder;
}

} // namespace

Result<HANDLE> win::create_new_file(const std::string& path, DWORD share,
                                    SECURITY_ATTRIBUTES* security) {
    // Held until the file is made.
    const auto folder = open_own_folder(path);
    if (!folder) {
        return fail(folder.error());
    }
    const auto refused = [](DWORD error) { return fail(os_error_text(static_cast<int>(error))); };

    const std::wstring wide = win::widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // Anything already at the path is deleted first so that CREATE_NEW can succeed.
    // ERROR_FILE_NOT_FOUND is tolerated because the file may vanish between the check and the
    // delete. A reparse point is refused rather than deleted.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return refused(REPARSE_POINT_REFUSED);
        }
        if (!::DeleteFileW(wide.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return refused(::GetLastError());
        }
    }
    // CREATE_NEW fails when anything, a link planted meanwhile included, is at the path;
    // FILE_FLAG_OPEN_REPARSE_POINT keeps a link from ever being followed.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, share, security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return refused(::GetLastError());
    }
    // The caller owns the raw handle and must close it, for example through write_all_and_close.
    return file;
}

// Opened with read, write and delete sharing, so other holders of the file are not blocked. The
// file is read in 64 KiB blocks until ReadFile reports zero bytes, which marks the end of the
// file.
Result<std::string> read_file(const std::string& path) {
    HANDLE file = ::CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(last_os_error_text());
    }
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    for (;;) {
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            // The error is taken before CloseHandle, which may overwrite the last error.
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return fail(os_error_text(static_cast<int>(error)));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    ::CloseHandle(file);
    return bytes;
}

// CREATE_ALWAYS truncates or creates the file in place, so a reader may see partial content.
// replace_file gives one-step replacement instead.
Status write_file(const std::string& path, std::string_view bytes) {
    HANDLE file = ::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(last_os_error_text());
    }
    return win::write_all_and_close(file, bytes);
}

Status replace_file(const std::string& path, std::string_view bytes, const WriteStep& step) {
    // Held until the new content has replaced the old.
    const auto folder = open_own_folder(path);
    if (!folder) {
        return fail(folder.error());
    }
    const auto refused = [](DWORD error) { return fail(os_error_text(static_cast<int>(error))); };
    const std::wstring wide = win::widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return refused(win::REPARSE_POINT_REFUSED);
    }

    // The process id together with the counter keeps temporary names apart across threads and
    // processes, for example "C:\d\a.json.4120-0.new", then "-1".
    static std::atomic<unsigned> counter{0};
    const std::wstring temp =
        win::widen(fill("{}.{}-{}.new", path, ::GetCurrentProcessId(), counter++));
    // No sharing, so nothing else can open the temporary file while it is written. CREATE_NEW
    // fails if the name is already taken.
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return refused(::GetLastError());
    }
    const WriteBytes write = [file](std::string_view part) { return win::write_all(file, part); };
    // A step, when given, receives the bytes and the write function and may write them in parts.
    // Without one the bytes are written whole.
    Status done = step ? step(bytes, write) : write(bytes);
    // The flush puts the new content on disk before it takes the name. Later failures only replace
    // `done` while it still holds success, so the first error is the one reported.
    if (done && !::FlushFileBuffers(file)) {
        done = fail(last_os_error_text());
    }
    if (!::CloseHandle(file) && done) {
        done = fail(last_os_error_text());
    }
    // One step: whoever reads the file sees the old content or the new. A link planted at
    // the name meanwhile is replaced, never followed.
    if (done && !::MoveFileExW(temp.c_str(), wide.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        done = fail(last_os_error_text());
    }
    // The result of the delete is ignored so that the original error is returned.
    if (!done) {
        (void)::DeleteFileW(temp.c_str());
    }
    return done;
}

Status create_directories(const std::string& path) {
    if (path.empty()) {
        return ok();
    }
    const std::wstring wide = win::widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ok()
                                                       : fail(os_error_text(ERROR_ALREADY_EXISTS));
    }
    // Parents are created first, recursively. The check parent != path stops at a root whose
    // parent is itself, such as "\".
    if (const std::string parent = parent_path(path); !parent.empty() && parent != path) {
        if (auto made = create_directories(parent); !made) {
            return made;
        }
    }
    // ERROR_ALREADY_EXISTS is accepted because another creator may have made the folder after the
    // attribute check.
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status remove_file(const std::string& path) {
    if (!::DeleteFileW(win::widen(path).c_str())) {
        return fail(last_os_error_text());
    }
    return ok();
}

std::string parent_path(std::string_view path) {
    // Trailing separators are stripped but one character is kept, so "dir\" becomes "dir", whose
    // parent is "".
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) {
        path.remove_suffix(1);
    }
    const auto sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos) {
        return "";
    }
    // Keep the root of "C:\" and "\\server" forms whole.
    if (sep == 2 && path.size() > 1 && path[1] == ':') {
        return std::string(path.substr(0, 3));
    }
    // "\f" gives "\", and "C:\d\f.txt" gives "C:\d".
    return sep == 0 ? std::string(path.substr(0, 1)) : std::string(path.substr(0, sep));
}

} // namespace halvoro::platform
