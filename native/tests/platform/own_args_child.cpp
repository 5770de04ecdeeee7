// Writes what own_arguments() gives, each argument followed by a NUL, to standard output.
#include "platform/system.hpp"

#include <cstdio>

int main() {
    for (const auto& arg : halvoro::platform::own_arguments()) {
        std::fwrite(arg.data(), 1, arg.size() + 1, stdout);
    }
    return 0;
}
