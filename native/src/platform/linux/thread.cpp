/*
 * Runs a function to completion on a new pthread with a chosen stack size, blocking the caller
 * until that thread ends.
 */
#include "platform/thread.hpp"

#include "platform/os_error.hpp"

#include <pthread.h>

namespace halvoro::platform {
namespace {

void* thread_main(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return nullptr;
}

} // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (const int error = pthread_attr_init(&attr); error != 0) {
        return fail(os_error_text(error));
    }
    int error = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (error == 0) {
        // body is passed by address, and it outlives the thread because this call joins before
        // returning. The cast only meets pthread_create's void* parameter.
        error =
            pthread_create(&thread, &attr, thread_main, const_cast<std::function<void()>*>(&body));
    }
    pthread_attr_destroy(&attr);
    if (error != 0) {
        return fail(os_error_text(error));
    }
    pthread_join(thread, nullptr);
    return ok();
}

} // namespace halvoro::platform
