#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace halvoro::shell {

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    end_process(FATAL_EXIT_STATUS);
}

void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace halvoro::shell
