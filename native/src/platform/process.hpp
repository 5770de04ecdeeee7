#pragma once

#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
    // Waits at most `limit` and gives the exit code; none while the child still runs then. The
    // system's children wait on the system's own handle with that limit; this default, for
    // stand-ins whose wait returns at once, is wait().
    virtual Result<std::optional<std::int32_t>> wait_for(std::chrono::milliseconds limit) {
        (void)limit;
        auto code = wait();
        if (!code) {
            return fail(code.error());
        }
        return *code;
    }
    // The system's id of the child, by which a later run can find it (ProcessTable); 0 when
    // there is none to give.
    virtual std::uint32_t id() const { return 0; }
};

// What tells one process of this machine from every other, even once its id is given to
// another: the id and when the system started it, in the system's own terms (opaque text).
struct ProcessStamp {
    std::uint32_t id = 0;
    std::string started;
    bool operator==(const ProcessStamp&) const = default;
};

// The processes of the machine by id: for a process that an earlier run of this program
// started, of which this run holds no handle. Replaced in tests.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // The stamp of the process that runs under `id`; none when no process runs there: none at
    // all, one that has ended and not yet been waited for, a thread's id, or a process this
    // program may not open.
    virtual std::optional<ProcessStamp> find(std::uint32_t id) = 0;
    // Ends the stamp's process (exit code 1; SIGKILL on Linux) and waits at most `limit` for it
    // to end: true once it has ended, false while it still runs when the limit runs out. Only
    // that very process is ever ended: an id that names no process this program may end (none,
    // a thread's, one it may not open: ESRCH, ENOENT, EINVAL; ERROR_INVALID_PARAMETER,
    // ERROR_ACCESS_DENIED) or a process of another start is left alone and counts as ended
    // (true). Failures are OS error texts: the stamp's process refused its termination, or the
    // system could not be asked (out of resources).
    virtual Result<bool> end(const ProcessStamp& stamp, std::chrono::milliseconds limit) = 0;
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

// The operating system's process table.
std::shared_ptr<ProcessTable> system_process_table();

} // namespace halvoro::platform
