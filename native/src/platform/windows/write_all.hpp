#pragma once

// Shared by the Windows file writers only.

#include "common/result.hpp"

#include <string_view>
#include <windows.h>

namespace halvoro::platform::win {

// Writes every byte, then closes the handle (also on failure).
Status write_all_and_close(HANDLE file, std::string_view bytes);

} // namespace halvoro::platform::win
