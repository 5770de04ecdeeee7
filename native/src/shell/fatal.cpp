/*
 * Reports a failure on standard error and ends the process with _Exit; run_or_fatal turns anything
 * thrown out of `work` into such an end.
 */
#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace halvoro::shell {

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    end_process(FATAL_EXIT_STATUS);
}

void run_or_fatal(const std::function<void()>& work, std::string_view what) {
    try {
        work();
    } catch (const std::exception& e) {
        fatal(std::string(what) + ": " + e.what());
    } catch (...) {
        fatal(what);
    }
}

void end_process(int status) {
    // _Exit may drop buffered output, so both streams are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace halvoro::shell
