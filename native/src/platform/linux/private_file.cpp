/*
 * Writes bytes to a new file with owner-only access and keeps its descriptor open for as long as
 * the returned HeldFile lives. It also creates a private folder, or checks that an existing one is
 * private.
 */
#include "platform/private_file.hpp"

#include "platform/linux/write_all.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {
namespace {

class LinuxHeldFile final : public HeldFile {
public:
    LinuxHeldFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    LinuxHeldFile(const LinuxHeldFile&) = delete;
    LinuxHeldFile& operator=(const LinuxHeldFile&) = delete;
    ~LinuxHeldFile() override { ::close(fd_); }

    const std::string& path() const override { return path_; }

private:
    std::string path_;
    int fd_;
};

} // namespace

Result<std::unique_ptr<HeldFile>> write_private_file(const std::string& path,
                                                     std::string_view bytes) {
    auto fd = posix::create_new_file(path, 0600);
    if (!fd) {
        return fail(fd.error());
    }
    // On a failed write the descriptor is closed, but the partly written file is not removed.
    if (auto written = posix::write_all(*fd, bytes); !written) {
        ::close(*fd);
        return fail(written.error());
    }
    return std::make_unique<LinuxHeldFile>(path, *fd);
}

// An existing path is accepted only if it is a real folder owned by this effective user and not
// writable by group or others.
Status make_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return ok();
    }
    if (errno != EEXIST) {
        return fail(last_os_error_text());
    }
    struct stat info {};
    // lstat, not stat, so a link at this path is seen as a link and refused with ELOOP.
    if (::lstat(path.c_str(), &info) != 0) {
        return fail(last_os_error_text());
    }
    if (S_ISLNK(info.st_mode)) {
        return fail(os_error_text(ELOOP));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(os_error_text(ENOTDIR));
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(os_error_text(EACCES));
    }
    return ok();
}

} // namespace halvoro::platform
