#include "platform/foreign_process.hpp"
#include "helpers/helpers.hpp"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

// Needs the types of windows.h before it.
#include <sddl.h>

namespace halvoro::testing {
namespace {

class DeniedChild final : public UnopenableProcess {
public:
    explicit DeniedChild(PROCESS_INFORMATION created) : created_(created) {}
    ~DeniedChild() override {
        // The creator's handle has every right, whatever the access list says.
        ::TerminateProcess(created_.hProcess, 1);
        ::WaitForSingleObject(created_.hProcess, INFINITE);
        ::CloseHandle(created_.hThread);
        ::CloseHandle(created_.hProcess);
    }
    std::uint32_t id() const override { return created_.dwProcessId; }

private:
    PROCESS_INFORMATION created_;
};

} // namespace

std::uint32_t current_thread_id() {
    return ::GetCurrentThreadId();
}

std::unique_ptr<UnopenableProcess> start_unopenable_process() {
    // "D:": an access list without entries, which grants no one anything.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        ADD_FAILURE() << "no security descriptor: " << ::GetLastError();
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The build folder's path is ASCII, so a plain widening will do.
    const std::string child = helper_path("halvoro_test_child");
    const std::wstring program(child.begin(), child.end());
    std::wstring line = L"\"" + program + L"\" wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), &attributes, nullptr, FALSE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (!started) {
        ADD_FAILURE() << "the test child did not start: " << error;
        return nullptr;
    }
    return std::make_unique<DeniedChild>(created);
}

} // namespace halvoro::testing
