/*
 * Stages a file in a fresh private folder, lets the caller write it, then makes it read-only and
 * reopens it for reading so it can be run. create_staged_file makes the folder with mkdtemp and
 * the file with O_EXCL. The StagedFile's lock closes the writer and returns a LockedFile holding a
 * read-only descriptor. A staged file dropped before lock, or a failed lock, removes both file and
 * folder; a LockedFile removes them only through remove.
 */
#include "platform/locked_file.hpp"

#include "platform/os_error.hpp"
#include "platform/system.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {
namespace {

// Unlinks the file before the folder, since rmdir needs an empty folder. A path that is already
// gone counts as done.
Status remove_both(const std::string& file, const std::string& dir) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return fail(last_os_error_text());
    }
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
        return fail(last_os_error_text());
    }
    return ok();
}

class LinuxLockedFile final : public LockedFile {
public:
    LinuxLockedFile(std::string path, std::string dir, int fd)
        : path_(std::move(path)), dir_(std::move(dir)), fd_(fd) {}
    ~LinuxLockedFile() override { close_fd(); }

    const std::string& path() const override { return path_; }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        for (;;) {
            // Retries reads that a signal cut short; 0 means end of file.
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                return fail(last_os_error_text());
            }
        }
    }

    // A second call finds fd_ at -1 and both paths gone, and still returns ok.
    Status remove() override {
        close_fd();
        return remove_both(path_, dir_);
    }

private:
    void close_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

    std::string path_;
    std::string dir_;
    int fd_;
};

class LinuxStagedFile final : public StagedFile {
public:
    LinuxStagedFile(std::string path, std::string dir, int fd)
        : path_(std::move(path)), dir_(std::move(dir)), fd_(fd) {}
    // lock always sets fd_ to -1, so only a file that was never locked is deleted here.
    ~LinuxStagedFile() override {
        if (fd_ >= 0) {
            ::close(fd_);
            (void)remove_both(path_, dir_);
        }
    }

    const std::string& path() const override { return path_; }

    Status write(std::string_view bytes) override {
        while (!bytes.empty()) {
            // write may take only part of the bytes, so this loops. An error other than EINTR
            // stops with the rest unwritten.
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail(last_os_error_text());
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return ok();
    }

    Result<std::unique_ptr<LockedFile>> lock() override {
        // The writer must be closed before the file can be run (ETXTBSY otherwise).
        const bool made_read_only = ::fchmod(fd_, 0500) == 0;
        // Closes even when fchmod failed, and clears fd_ at once so the destructor neither closes
        // nor deletes again.
        const int close_rc = ::close(fd_);
        fd_ = -1;
        if (!made_read_only || close_rc != 0) {
            // The error text is taken before remove_both, whose calls could change errno.
            const std::string error = last_os_error_text();
            (void)remove_both(path_, dir_);
            return fail(error);
        }
        // O_NOFOLLOW refuses a symlink put in the file's place between the close and this reopen.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const std::string error = last_os_error_text();
            (void)remove_both(path_, dir_);
            return fail(error);
        }
        return std::make_unique<LinuxLockedFile>(path_, dir_, fd);
    }

private:
    std::string path_;
    std::string dir_;
    int fd_;
};

} // namespace

Result<std::unique_ptr<StagedFile>> create_staged_file(const std::string& parent_dir,
                                                       const std::string& name) {
    std::string tmpl = join_path(parent_dir, "halvoro-update-XXXXXX");
    // mkdtemp replaces the six X's in place, so tmpl then holds the real folder path.
    if (::mkdtemp(tmpl.data()) == nullptr) { // mode 0700
        return fail(last_os_error_text());
    }
    const std::string path = join_path(tmpl, name);
    // O_CREAT with O_EXCL creates the file only if nothing, not even a link, already has that
    // name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) {
        const std::string error = last_os_error_text();
        ::rmdir(tmpl.c_str());
        return fail(error);
    }
    return std::make_unique<LinuxStagedFile>(path, tmpl, fd);
}

} // namespace halvoro::platform
