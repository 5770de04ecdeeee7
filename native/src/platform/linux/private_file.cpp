#include "platform/private_file.hpp"

#include "platform/linux/write_all.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {

Status write_private_file(const std::string& path, std::string_view bytes) {
    // O_NOFOLLOW refuses a symbolic link at the path (ELOOP).
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    // An existing file keeps its old mode through O_CREAT; narrow it before writing.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(os_error_text(error));
    }
    return posix::write_all_and_close(fd, bytes);
}

} // namespace halvoro::platform
