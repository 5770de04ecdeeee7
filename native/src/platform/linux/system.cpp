#include "platform/system.hpp"

#include "common/text.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halvoro::platform {

Result<std::string> executable_path() {
    std::string buffer(4096, '\0');
    // readlink adds no terminating NUL, so its returned length is what sizes the text.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
        return fail(last_os_error_text());
    }
    buffer.resize(static_cast<std::size_t>(n));
    return decode_utf8_lossy(buffer);
}

std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (file == nullptr) {
        return args;
    }
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    std::fclose(file);
    // Each argument ends with a NUL; the first is the program.
    std::size_t start = 0;
    // Each argument runs up to the next NUL: prog, NUL, -v, NUL, x, NUL yields -v and x. Bytes
    // after the last NUL form no argument.
    for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1) {
        if (start > 0) {
            args.push_back(decode_utf8_lossy(bytes.substr(start, nul - start)));
        }
    }
    return args;
}

Result<std::string> executable_dir() {
    auto path = executable_path();
    if (!path) {
        return path;
    }
    const auto slash = path->rfind('/');
    // A path right under the root, such as /tool, keeps / as its folder rather than an empty text.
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

std::string program_data_dir() {
    return temp_dir();
}

Result<std::string> current_user_sid() {
    // An effective user id of 1000 gives S-1-5-21-0-0-0-1000, and this never fails.
    return "S-1-5-21-0-0-0-" + std::to_string(::geteuid());
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // Both /a/ with b and /a with b give /a/b, while an empty folder gives the bare name.
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

Status open_with_system(const std::string&) {
    return fail("the development build opens addresses from its window only");
}

} // namespace halvoro::platform
