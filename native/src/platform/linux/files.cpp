/*
 * Implements POSIX file operations whose failures are OS error texts. The careful paths open the
 * target's folder once with O_NOFOLLOW. They then act only relative to that descriptor (fstatat,
 * openat, renameat, unlinkat), so the folder cannot be swapped for a link between steps.
 * replace_file writes a uniquely named new file, syncs it and renames it over the target.
 * create_new_file removes the old name and creates a fresh file exclusively. Each folder
 * descriptor is closed on every return path.
 */
#include "platform/files.hpp"

#include "common/format.hpp"
#include "platform/linux/write_all.hpp"
#include "platform/os_error.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {

// Loops because write may accept fewer bytes than asked, and retries a write interrupted by a
// signal.
Status posix::write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(last_os_error_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

// The descriptor is closed on every path; after a failed write, the write's error is returned
// rather than close's.
Status posix::write_all_and_close(int fd, std::string_view bytes) {
    if (auto written = write_all(fd, bytes); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

namespace {

// The folder of a path opened once, not through a link, and the name in it.
struct OpenedFolder {
    int fd;
    std::string name;
};

// The folder is "." for "a", "/" for "/a" and "x/y" for "x/y/a". O_DIRECTORY refuses a non-folder,
// and O_NOFOLLOW a link as the last component. The caller must close the returned fd.
Result<OpenedFolder> open_folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    return OpenedFolder{fd, slash == std::string::npos ? path : path.substr(slash + 1)};
}

// AT_SYMLINK_NOFOLLOW inspects the name itself rather than its target; a missing name counts as no
// link.
bool is_link(int dir_fd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

// Unique within the machine: two saves never share a new file.
std::string new_file_name(const std::string& name) {
    // The process id plus this counter, e.g. "data.4242-0.new", keeps names distinct across
    // threads and across processes.
    static std::atomic<unsigned> counter{0};
    return fill("{}.{}-{}.new", name, ::getpid(), counter++);
}

} // namespace

// Returns an open write descriptor that the caller owns. A link at the name fails with ELOOP, and
// an existing file is unlinked first (a missing one is fine). O_EXCL then fails if anything
// reappears at the name instead of opening it.
Result<int> posix::create_new_file(const std::string& path, mode_t mode) {
    auto folder = open_folder_of(path);
    if (!folder) {
        return fail(folder.error());
    }
    const int dir_fd = folder->fd;
    const std::string& name = folder->name;
    const auto failed = [dir_fd](int error) {
        ::close(dir_fd);
        return fail(os_error_text(error));
    };
    if (is_link(dir_fd, name)) {
        return failed(ELOOP);
    }
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return failed(errno);
    }
    const int fd =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return failed(errno);
    }
    ::close(dir_fd);
    return fd;
}

Result<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    std::string bytes;
    // Reads in 64 KiB blocks until read returns 0 at end of file.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Status write_file(const std::string& path, std::string_view bytes) {
    // Unlike replace_file, this follows links and truncates the existing file in place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    return posix::write_all_and_close(fd, bytes);
}

Status replace_file(const std::string& path, std::string_view bytes, const WriteStep& step) {
    auto folder = open_folder_of(path);
    if (!folder) {
        return fail(folder.error());
    }
    const int dir_fd = folder->fd;
    const std::string& name = folder->name;
    if (is_link(dir_fd, name)) {
        ::close(dir_fd);
        return fail(os_error_text(ELOOP));
    }
    const std::string temp = new_file_name(name);
    const int fd =
        ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        ::close(dir_fd);
        return fail(os_error_text(error));
    }
    const WriteBytes write = [fd](std::string_view part) { return posix::write_all(fd, part); };
    // Without a test step, all bytes go through write in one call.
    Status done = step ? step(bytes, write) : write(bytes);
    // fsync before the rename, so the new content is on disk before the name points to it.
    if (done && ::fsync(fd) != 0) {
        done = fail(last_os_error_text());
    }
    // A close failure is reported only when nothing failed earlier, so the first error wins.
    if (::close(fd) != 0 && done) {
        done = fail(last_os_error_text());
    }
    // A link planted at the name meanwhile is replaced, never followed.
    if (done && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
        done = fail(last_os_error_text());
    }
    // On any failure the new file is unlinked, leaving the old file as the only one under the
    // name.
    if (done) {
        (void)::fsync(dir_fd); // the new name on disk; the file is replaced either way
    } else {
        (void)::unlinkat(dir_fd, temp.c_str(), 0);
    }
    ::close(dir_fd);
    return done;
}

Status create_directories(const std::string& path) {
    if (path.empty()) {
        return ok();
    }
    struct stat info {};
    // An existing path that is not a folder fails with the EEXIST text.
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? ok() : fail(os_error_text(EEXIST));
    }
    // Parents are made first, recursively; the parent != path check stops at "/", whose parent is
    // itself.
    if (const std::string parent = parent_path(path); !parent.empty() && parent != path) {
        if (auto made = create_directories(parent); !made) {
            return made;
        }
    }
    // EEXIST is accepted because the folder may have appeared since the stat above.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

std::string parent_path(std::string_view path) {
    // Trailing slashes are dropped first: "a/b/" gives "a", "/x" gives "/", and "name" gives "".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return "";
    }
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

} // namespace halvoro::platform
