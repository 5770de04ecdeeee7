/*
 * Starts and tracks child processes with no console window. run feeds the child NUL as input,
 * captures its output and error streams through pipes drained at the same time, then waits for the
 * exit code; start gives the child inheritable copies of this program's standard handles and
 * returns a ChildProcess for later waiting or termination. Both paths create the child through
 * create_process while holding one process-wide lock; create_process builds the quoted command
 * line, the optional environment block and an explicit list of handles to inherit. The process
 * table stamps a process with its id and creation time, so that ending a stamp never touches a
 * later process that was given the same id.
 */
#include "platform/process.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <mutex>
#include <optional>
#include <thread>
#include <windows.h>

namespace halvoro::platform {
namespace {

using win::Handle;

// Inheritable handles exist briefly while a child is created; holding this lock then keeps
// a child that another thread starts from inheriting them (which would keep our pipes open).
std::mutex& create_process_lock() {
    // A function-local static is built on the first call, so the lock exists before any caller can
    // use it.
    static std::mutex lock;
    return lock;
}

// The quoting that CommandLineToArgvW and the C runtime undo: quotes around arguments
// with blanks or quotes (and empty ones), backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An argument with no blank or quote, such as C:\dir\, is appended as it stands, because
    // backslashes alone are literal; a\"b becomes "a\\\"b" and an empty argument becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Each pass takes one run of backslashes and the character after it. The run is doubled only
    // when a quote follows it, or at the end where the closing quote follows; otherwise it is
    // copied unchanged.
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

std::wstring command_line(const Command& command) {
    // The program is quoted without escapes: for the first token the parsers take everything up to
    // the next quote and apply no backslash rules.
    std::wstring line = L"\"" + win::widen(command.program) + L"\"";
    for (const auto& arg : command.args) {
        line += L' ';
        append_quoted(line, win::widen(arg));
    }
    return line;
}

// Environment names are compared without regard to case, one character at a time with towupper, so
// an override of Path replaces PATH.
bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) {
            return false;
        }
    }
    return true;
}

// Our environment block with the overrides applied; empty when there are none, so the
// child simply inherits.
std::wstring environment_block(const std::vector<EnvOverride>& overrides) {
    if (overrides.empty()) {
        return {};
    }
    std::vector<std::pair<std::wstring, std::wstring>> wide;
    for (const auto& o : overrides) {
        wide.emplace_back(win::widen(o.name), win::widen(o.value));
    }
    std::wstring block;
    if (wchar_t* env = ::GetEnvironmentStringsW(); env != nullptr) {
        // The block is a run of NUL-terminated "name=value" strings closed by an empty one, so the
        // loop stops at the double NUL.
        for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
            const std::wstring_view entry(p);
            // Names may start with '=' (the per-drive folders), so look past the first byte.
            const auto eq = entry.find(L'=', 1);
            const std::wstring_view name = entry.substr(0, eq);
            bool replaced = false;
            for (const auto& o : wide) {
                // An entry is dropped when any override names it; the overrides are appended after
                // all kept entries.
                replaced = replaced || same_name(o.first, name);
            }
            if (!replaced) {
                block.append(entry);
                block += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(env);
    }
    for (const auto& o : wide) {
        block += o.first + L"=" + o.second;
        block += L'\0';
    }
    // The extra NUL closes the block after the last entry's own terminator.
    block += L'\0';
    return block;
}

// CreateProcessW with CREATE_NO_WINDOW, inheriting exactly the listed handles.
Result<PROCESS_INFORMATION> create_process(const Command& command, HANDLE in, HANDLE out,
                                           HANDLE err) {
    // Only real handles go into the list; when there are none, inheritance is turned off and the
    // child keeps its default standard handles.
    std::vector<HANDLE> inherit;
    for (HANDLE h : {in, out, err}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            inherit.push_back(h);
        }
    }
    // This first call only reports the size needed for a list of one attribute; the list itself is
    // built by the second call.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return fail(last_os_error_text());
    }
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    if (!inherit.empty()) {
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    inherit.data(), inherit.size() * sizeof(HANDLE), nullptr,
                                    nullptr);
        info.lpAttributeList = attributes;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = in;
        info.StartupInfo.hStdOutput = out;
        info.StartupInfo.hStdError = err;
    }
    const std::wstring program = win::widen(command.program);
    // CreateProcessW may write into the command-line buffer, so it gets the mutable data of a
    // local string, not a literal.
    std::wstring line = command_line(command);
    std::wstring env = environment_block(command.env);
    // The block is made of wide characters, so the flag is needed; env outlives the call because
    // it is a local of this function.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (!inherit.empty()) {
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION process{};
    const BOOL created = ::CreateProcessW(
        program.c_str(), line.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE, flags,
        env.empty() ? nullptr : env.data(), nullptr, &info.StartupInfo, &process);
    // The error is saved before DeleteProcThreadAttributeList runs, because that call could
    // replace it.
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!created) {
        return fail(os_error_text(static_cast<int>(error)));
    }
    return process;
}

Result<std::int32_t> exit_code_of(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) {
        return fail(last_os_error_text());
    }
    // Codes at 0x80000000 and above, such as exception codes, come out negative.
    return static_cast<std::int32_t>(code);
}

Handle inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    // The duplicate is inheritable while this program's own standard handles keep their inherit
    // flag. An empty Handle is returned when there is no such handle or duplication fails.
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return Handle();
    }
    return Handle(copy);
}

void read_all(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD n = 0;
    // The loop stops when ReadFile fails, which is how a pipe reports that every write end is
    // closed, or when it reads nothing.
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        sink.append(buffer, n);
    }
}

// When the process was created, in 100-nanosecond units since 1601: with its id, unique
// on the machine for good.
std::optional<std::string> creation_of(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    // The two 32-bit halves are joined into one count: a high part of 1 and a low part of 5 give
    // 4294967301.
    const auto ticks =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return std::to_string(ticks);
}

bool has_ended(HANDLE process) {
    // A zero timeout only polls; any other result, failure included, counts as not ended.
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Whether the process ends within `limit`.
Result<bool> wait_until_ended(HANDLE process, std::chrono::milliseconds limit) {
    // INFINITE is the largest DWORD, so the limit is clamped just below it: a huge limit can never
    // become an endless wait, and a negative one becomes a poll.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
    switch (::WaitForSingleObject(process, static_cast<DWORD>(ms))) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_TIMEOUT:
        return false;
    default:
        return fail(last_os_error_text());
    }
}

class WindowsProcessTable final : public ProcessTable {
public:
    std::optional<ProcessStamp> find(std::uint32_t id) override {
        // No stamp is given for an id that cannot be opened or whose process has already ended,
        // since the id of an ended process may be given to another.
        Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
        if (!process.valid() || has_ended(process.get())) {
            return std::nullopt;
        }
        auto started = creation_of(process.get());
        if (!started) {
            return std::nullopt;
        }
        return ProcessStamp{id, std::move(*started)};
    }

    Result<bool> end(const ProcessStamp& stamp, std::chrono::milliseconds limit) override {
        // Asked with the least access first: a process that is not the stamp's may refuse
        // more, and it is left alone anyway. The handle holds the process, so its id cannot
        // pass to another before the termination.
        Handle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, stamp.id));
        if (!process.valid()) {
            const DWORD error = ::GetLastError();
            // No process under the id (none, or a thread's), or one that this program may not
            // open, which is none it started: it may always open its own.
            if (error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED) {
                return true;
            }
            return fail(os_error_text(static_cast<int>(error)));
        }
        // The process is not the stamp's when it has ended, or when its creation time differs or
        // cannot be read (nullopt never equals the stamp's text), so there is nothing to end and
        // the result is true.
        if (has_ended(process.get()) || creation_of(process.get()) != stamp.started) {
            return true;
        }
        // The right to terminate is asked for only after the identity check; the first handle
        // still holds the process, so this id names the same one.
        Handle ending(::OpenProcess(PROCESS_TERMINATE, FALSE, stamp.id));
        if (!ending.valid() || !::TerminateProcess(ending.get(), 1)) {
            const DWORD error = ::GetLastError();
            // A failed termination still counts as success when the process has ended anyway in
            // the meantime.
            if (!has_ended(process.get())) {
                return fail(os_error_text(static_cast<int>(error)));
            }
        }
        return wait_until_ended(process.get(), limit);
    }
};

class WindowsChild final : public ChildProcess {
public:
    WindowsChild(HANDLE process, DWORD id) : process_(process), id_(id) {}

    // Termination can fail for a process that has already exited; the poll that follows counts
    // that case as success.
    Status terminate() override {
        if (::TerminateProcess(process_.get(), 1)) {
            return ok();
        }
        const DWORD error = ::GetLastError();
        if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
            return ok();
        }
        return fail(os_error_text(static_cast<int>(error)));
    }

    Result<std::int32_t> wait() override { return exit_code_of(process_.get()); }

    // An empty optional means the process was still running when the limit passed.
    Result<std::optional<std::int32_t>> wait_for(std::chrono::milliseconds limit) override {
        auto ended = wait_until_ended(process_.get(), limit);
        if (!ended) {
            return fail(ended.error());
        }
        if (!*ended) {
            return std::optional<std::int32_t>();
        }
        return exit_code_of(process_.get());
    }

    std::uint32_t id() const override { return id_; }

private:
    Handle process_;
    DWORD id_;
};

class WindowsProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(const Command& command) override {
        Handle out_read, err_read;
        Handle process;
        {
            // The lock covers everything from making inheritable handles to creating the child.
            // The write ends and NUL are locals of this block and close when it ends, so
            // afterwards only the child holds the write ends, and the reads end when it exits.
            std::lock_guard lock(create_process_lock());
            SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            HANDLE r = nullptr, w = nullptr;
            if (!::CreatePipe(&r, &w, &inheritable, 0)) {
                return fail(last_os_error_text());
            }
            out_read = Handle(r);
            Handle out_write(w);
            if (!::CreatePipe(&r, &w, &inheritable, 0)) {
                return fail(last_os_error_text());
            }
            err_read = Handle(r);
            Handle err_write(w);
            ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
            ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
            // Input comes from NUL, so the child reads end-of-file at once and never waits for
            // input.
            Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr));
            if (!nul.valid()) {
                return fail(last_os_error_text());
            }
            auto created = create_process(command, nul.get(), out_write.get(), err_write.get());
            if (!created) {
                return fail(created.error());
            }
            ::CloseHandle(created->hThread);
            process = Handle(created->hProcess);
        }

        ProcessOutput output;
        // Both streams drain at once, so a child that fills one pipe cannot stall.
        std::thread err_reader([&] { read_all(err_read.get(), output.err); });
        read_all(out_read.get(), output.out);
        err_reader.join();
        // Both pipes have reported their end by now, so the process is waited on only for its
        // code.
        auto code = exit_code_of(process.get());
        if (!code) {
            return fail(code.error());
        }
        output.exit_code = *code;
        return output;
    }

    Result<std::unique_ptr<ChildProcess>> start(const Command& command) override {
        std::lock_guard lock(create_process_lock());
        // These copies exist only while the lock is held and the child is created; they close when
        // start returns.
        Handle in = inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE));
        Handle out = inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE));
        Handle err = inheritable_copy(::GetStdHandle(STD_ERROR_HANDLE));
        auto created = create_process(command, in.get(), out.get(), err.get());
        if (!created) {
            return fail(created.error());
        }
        ::CloseHandle(created->hThread);
        // The process handle now belongs to the WindowsChild's Handle, which closes it.
        return std::unique_ptr<ChildProcess>(
            std::make_unique<WindowsChild>(created->hProcess, created->dwProcessId));
    }
};

} // namespace

// One runner is made on the first call and shared by every caller.
std::shared_ptr<ProcessRunner> system_process_runner() {
    static const auto runner = std::make_shared<WindowsProcessRunner>();
    return runner;
}

std::shared_ptr<ProcessTable> system_process_table() {
    static const auto table = std::make_shared<WindowsProcessTable>();
    return table;
}

} // namespace halvoro::platform
