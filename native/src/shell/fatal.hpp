#pragma once

#include <functional>
#include <string_view>

namespace halvoro::shell {

// The exit status of a fatal end, apart from every normal end (0).
inline constexpr int FATAL_EXIT_STATUS = 101;

// Writes the message to standard error and ends the process at once, from any thread. There
// is no dialog, log or retry.
[[noreturn]] void fatal(std::string_view message);

// Runs `work`, out of which nothing may throw (failures are values): one that throws has left
// its work half done, so the process ends through fatal() with "<what>: <its message>", or
// `what` alone for what is not a std::exception. For the tasks and the posted work.
void run_or_fatal(const std::function<void()>& work, std::string_view what);

// Ends the process at once with the status, after flushing the standard streams. Task
// threads may still be running, so no static destructors run.
[[noreturn]] void end_process(int status);

} // namespace halvoro::shell
