/*
 * Runs a body on a new thread with a chosen stack reserve and blocks until the thread ends, so the
 * body passed by reference outlives the thread that calls it.
 */
#include "platform/thread.hpp"

#include "platform/os_error.hpp"

#include <windows.h>

namespace halvoro::platform {
namespace {

DWORD WINAPI thread_main(LPVOID body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

} // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    // The size is the stack's reserve, not its first commit.
    HANDLE thread =
        CreateThread(nullptr, stack_bytes, thread_main, const_cast<std::function<void()>*>(&body),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return fail(last_os_error_text());
    }
    // Waits with no timeout; the handle is closed only after the thread has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return ok();
}

} // namespace halvoro::platform
