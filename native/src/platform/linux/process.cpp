#include "platform/process.hpp"

#include "platform/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace halvoro::platform {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The child's environment: ours, with the overrides replacing or adding variables.
std::vector<std::string> child_environment(const std::vector<EnvOverride>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& o : overrides) {
            replaced = replaced || o.name == name;
        }
        if (!replaced) {
            env.emplace_back(entry);
        }
    }
    for (const auto& o : overrides) {
        env.push_back(o.name + "=" + o.value);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

// Spawns with the given file actions; the error is the OS error text of a failed launch.
Result<pid_t> spawn(const Command& command, posix_spawn_file_actions_t* actions) {
    std::vector<std::string> argv_text{command.program};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    auto argv = pointers(argv_text);
    auto env_text = child_environment(command.env);
    auto envp = pointers(env_text);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, command.program.c_str(), actions, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        return fail(os_error_text(rc));
    }
    return pid;
}

Result<std::int32_t> reap_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
    return exit_code_of(status);
}

// The whole of a small file of /proc (whose size reads as 0, so it is read to its end).
std::optional<std::string> read_proc_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

// When the process under `pid` started: the boot's id and the start time in clock ticks
// since that boot ("<boot id>:<ticks>"), since ticks alone repeat from one boot to the next.
// None when no process runs there or only an ended one waits to be reaped.
std::optional<std::string> start_of(pid_t pid) {
    const auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so the fields
    // are counted from the last ')'; the state is field 3, the start time field 22.
    const auto close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") {
        return std::nullopt;
    }
    auto boot = read_proc_file("/proc/sys/kernel/random/boot_id");
    if (!boot) {
        return std::nullopt;
    }
    while (!boot->empty() && boot->back() == '\n') {
        boot->pop_back();
    }
    return *boot + ":" + std::string(fields[19]);
}

// Through the system calls themselves: glibc 2.36's <sys/pidfd.h> declares its wrappers
// without C linkage, so C++ cannot link them.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Whether the process of `pidfd` ends within `limit`: the descriptor becomes readable once
// it has ended, whether or not it is our child.
Result<bool> wait_until_ended(int pidfd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd ended{pidfd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int rc = ::poll(&ended, 1,
                              static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                  left.count(), 0, std::numeric_limits<int>::max())));
        if (rc > 0) {
            return true;
        }
        if (rc == 0) {
            return false;
        }
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
}

// Why pidfd_open found no process under an id: none runs there (ESRCH), or the id is a
// thread's, perhaps of this very program (ENOENT since Linux 6.9, EINVAL before).
bool names_no_process(int error) {
    return error == ESRCH || error == ENOENT || error == EINVAL;
}

class LinuxProcessTable final : public ProcessTable {
public:
    std::optional<ProcessStamp> find(std::uint32_t id) override {
        // /proc answers for a thread's id too; the process descriptor is for processes alone.
        const Fd process(open_pidfd(static_cast<pid_t>(id)));
        if (process.get() < 0) {
            return std::nullopt;
        }
        auto started = start_of(static_cast<pid_t>(id));
        if (!started) {
            return std::nullopt;
        }
        return ProcessStamp{id, std::move(*started)};
    }

    Result<bool> end(const ProcessStamp& stamp, std::chrono::milliseconds limit) override {
        const pid_t pid = static_cast<pid_t>(stamp.id);
        Fd process(open_pidfd(pid));
        if (process.get() < 0) {
            if (names_no_process(errno)) {
                return true;
            }
            return fail(last_os_error_text());
        }
        // Read once the descriptor holds the process, so the start read is that process's
        // own: the id cannot pass to another while the check and the signal are made.
        if (start_of(pid) != stamp.started) {
            return true;
        }
        if (send_signal(process.get(), SIGKILL) != 0 && errno != ESRCH) {
            return fail(last_os_error_text());
        }
        return wait_until_ended(process.get(), limit);
    }
};

class LinuxChild final : public ChildProcess {
public:
    explicit LinuxChild(pid_t pid) : pid_(pid) {}
    ~LinuxChild() override {
        // Released, not ended: reap it in the background so it leaves no zombie behind.
        if (!reaped_) {
            std::thread([pid = pid_] { (void)reap_exit_code(pid); }).detach();
        }
    }

    Status terminate() override {
        std::lock_guard lock(mutex_);
        if (reaped_) {
            return ok();
        }
        terminated_ = true;
        if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
            return fail(last_os_error_text());
        }
        return ok();
    }

    Result<std::int32_t> wait() override {
        std::lock_guard lock(mutex_);
        if (!reaped_) {
            HALVORO_TRY(reap());
        }
        return exit_code_;
    }

    Result<std::optional<std::int32_t>> wait_for(std::chrono::milliseconds limit) override {
        std::lock_guard lock(mutex_);
        if (!reaped_) {
            // Not yet reaped, the id is still this child's, ended or not.
            const Fd process(open_pidfd(pid_));
            if (process.get() < 0) {
                return fail(last_os_error_text());
            }
            auto ended = wait_until_ended(process.get(), limit);
            if (!ended) {
                return fail(ended.error());
            }
            if (!*ended) {
                return std::optional<std::int32_t>();
            }
            HALVORO_TRY(reap());
        }
        return exit_code_;
    }

    std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

private:
    // With mutex_ held and the child not yet reaped.
    Status reap() {
        auto code = reap_exit_code(pid_);
        if (!code) {
            return fail(code.error());
        }
        reaped_ = true;
        // Mirrors Windows, where an ended child exits with the code given to terminate.
        exit_code_ = terminated_ ? 1 : *code;
        return ok();
    }

    std::mutex mutex_;
    pid_t pid_;
    bool reaped_ = false;
    bool terminated_ = false;
    std::int32_t exit_code_ = 0;
};

class LinuxProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(const Command& command) override {
        int out_pipe[2];
        int err_pipe[2];
        // O_CLOEXEC keeps these ends out of children that other threads start meanwhile.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            return fail(last_os_error_text());
        }
        Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            return fail(last_os_error_text());
        }
        Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
        auto pid = spawn(command, &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (!pid) {
            return fail(pid.error());
        }
        out_write.reset();
        err_write.reset();

        ProcessOutput output;
        drain(out_read.get(), err_read.get(), output);
        auto code = reap_exit_code(*pid);
        if (!code) {
            return fail(code.error());
        }
        output.exit_code = *code;
        return output;
    }

    Result<std::unique_ptr<ChildProcess>> start(const Command& command) override {
        auto pid = spawn(command, nullptr);
        if (!pid) {
            return fail(pid.error());
        }
        return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChild>(*pid));
    }

private:
    // Reads both streams together, so a child filling one pipe never blocks on it.
    static void drain(int out_fd, int err_fd, ProcessOutput& output) {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        std::string* sinks[2] = {&output.out, &output.err};
        int open = 2;
        char buffer[65536];
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) {
                    continue;
                }
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
};

} // namespace

std::shared_ptr<ProcessRunner> system_process_runner() {
    static const auto runner = std::make_shared<LinuxProcessRunner>();
    return runner;
}

std::shared_ptr<ProcessTable> system_process_table() {
    static const auto table = std::make_shared<LinuxProcessTable>();
    return table;
}

} // namespace halvoro::platform
