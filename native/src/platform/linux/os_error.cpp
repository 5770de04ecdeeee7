/*
 * Turns an errno value into text holding the C library's message and the number, as "<message> (os
 * error 13)".
 */
#include "platform/os_error.hpp"

#include "common/format.hpp"
#include <cerrno>
#include <cstring>

namespace halvoro::platform {

std::string os_error_text(int code) {
    return fill("{} (os error {})", std::strerror(code), code);
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

} // namespace halvoro::platform
