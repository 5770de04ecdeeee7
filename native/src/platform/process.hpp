#pragma once

#include "common/result.hpp"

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
    // The stamp of the process that runs under `id`; none when none runs (or one has ended
    // and not yet been waited for).
    virtual std::optional<ProcessStamp> find(std::uint32_t id) = 0;
    // Ends the stamp's process (exit code 1; SIGKILL on Linux) and waits without a time limit until
    // it has ended. When no process runs under its id, or another one does (a different start), it
    // does nothing and succeeds: only that very process is ever ended. Failures are OS
    // error texts (such as a refused termination).
    virtual Status end(const ProcessStamp& stamp) = 0;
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
