#include "platform/system.hpp"

#include "common/text.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {

Result<std::string> executable_path() {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
        return fail(last_os_error_text());
    }
    buffer.resize(static_cast<std::size_t>(n));
    return decode_utf8_lossy(buffer);
}

Result<std::string> executable_dir() {
    auto path = executable_path();
    if (!path) {
        return path;
    }
    const auto slash = path->rfind('/');
    return slash == 0 ? std::string("/") : path->substr(0, slash);
}

std::string temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        return tmp;
    }
    return "/tmp";
}

std::optional<std::string> env_var(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string system_dir() {
    if (auto dir = env_var("HALVORO_SYSTEM_DIR"); dir && !dir->empty()) {
        return *dir;
    }
    return "/usr/lib/halvoro/system32";
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

} // namespace halvoro::platform
