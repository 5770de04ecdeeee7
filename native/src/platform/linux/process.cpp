#include "platform/process.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string_view>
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

Result<std::int32_t> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
    return exit_code_of(status);
}

class LinuxChild final : public ChildProcess {
public:
    explicit LinuxChild(pid_t pid) : pid_(pid) {}
    ~LinuxChild() override {
        // Released, not ended: reap it in the background so it leaves no zombie behind.
        if (!reaped_) {
            std::thread([pid = pid_] { (void)wait_for(pid); }).detach();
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
            auto code = wait_for(pid_);
            if (!code) {
                return code;
            }
            reaped_ = true;
            // Mirrors Windows, where an ended child exits with the code given to terminate.
            exit_code_ = terminated_ ? 1 : *code;
        }
        return exit_code_;
    }

private:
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
        auto code = wait_for(*pid);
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

} // namespace halvoro::platform
