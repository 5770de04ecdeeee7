/*
 * Thread ids come from gettid; Linux offers no unopenable process, so none is started.
 */
#include "platform/foreign_process.hpp"

#include <unistd.h>

namespace halvoro::testing {

std::uint32_t current_thread_id() {
    return static_cast<std::uint32_t>(::gettid());
}

std::unique_ptr<UnopenableProcess> start_unopenable_process() {
    return nullptr;
}

} // namespace halvoro::testing
