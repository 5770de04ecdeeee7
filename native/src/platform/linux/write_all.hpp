#pragma once

// Shared by the Linux file writers only.

#include "common/result.hpp"

#include <string_view>

namespace halvoro::platform::posix {

// Writes every byte, then closes the descriptor (also on failure).
Status write_all_and_close(int fd, std::string_view bytes);

} // namespace halvoro::platform::posix
