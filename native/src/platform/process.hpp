#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvoro::platform {

struct EnvOverride {
    std::string name;
    std::string value;
};

// One outside program: always an absolute path, each argument passed as one argument.
struct Command {
    std::string program;
    std::vector<std::string> args;
    std::vector<EnvOverride> env; // added to (or replacing in) the parent's environment
};

struct ProcessOutput {
    std::int32_t exit_code = 0; // Windows exit codes above 2147483647 read as negative
    std::string out;            // standard output, raw bytes
    std::string err;            // standard error, raw bytes
};

// A child left running (the relay client). Destroying the handle releases it without
// ending the child.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Ends the child with exit code 1; a child that already ended counts as done.
    virtual Status terminate() = 0;
    // Waits without a time limit and gives the exit code.
    virtual Result<std::int32_t> wait() = 0;
};

// Every outside program goes through here, so tests can replace it. Launch failures are
// OS error texts; a program that ran and exited non-zero is a value, not a failure.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs to completion: empty standard input, both outputs captured, no console window.
    virtual Result<ProcessOutput> run(const Command& command) = 0;
    // Starts and leaves running: nothing captured, standard handles inherited.
    virtual Result<std::unique_ptr<ChildProcess>> start(const Command& command) = 0;
};

// The operating system's runner.
std::shared_ptr<ProcessRunner> system_process_runner();

} // namespace halvoro::platform
