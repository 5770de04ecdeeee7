// A child for the process tests: prints to each stream, exits with a chosen code, floods
// its output, echoes its arguments, reports a variable, or waits until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        return 100;
    }
    const std::string mode = argv[1];
    if (mode == "args") {
        // Each argument followed by a NUL, so blanks and quotes stay visible.
        for (int i = 2; i < argc; ++i) {
            std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
        }
        return 0;
    }
    if (mode == "print" && argc == 4) {
        std::fputs(argv[2], stdout);
        std::fputs(argv[3], stderr);
        return 0;
    }
    if (mode == "exit" && argc == 3) {
        const unsigned long code = std::strtoul(argv[2], nullptr, 10);
#ifdef _WIN32
        ::ExitProcess(static_cast<UINT>(code));
#endif
        return static_cast<int>(code);
    }
    if (mode == "flood" && argc == 3) {
        const long total = std::atol(argv[2]);
        const std::string block(4096, 'x');
        for (long written = 0; written < total; written += 4096) {
            std::fwrite(block.data(), 1, block.size(), stdout);
            std::fwrite(block.data(), 1, block.size(), stderr);
        }
        return 0;
    }
    if (mode == "env" && argc == 3) {
        const char* value = std::getenv(argv[2]);
        std::fputs(value != nullptr ? value : "<unset>", stdout);
        return 0;
    }
    if (mode == "wait") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return 101;
}
