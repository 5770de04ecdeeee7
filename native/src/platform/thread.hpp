#pragma once

#include "common/result.hpp"

#include <cstddef>
#include <functional>

namespace halvoro::platform {

// Runs `body` on a new thread whose stack is `stack_bytes` and waits until it has ended.
// Fails with the OS error text when the thread cannot be created; `body` then never runs.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

} // namespace halvoro::platform
