#pragma once

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace halvoro::platform {

// Writes a file that holds a secret and is read by a privileged service: the file is
// created afresh so that only the system and administrators can open it (mode 0600 on
// Linux), the bytes go through the handle that created it, and a link or other reparse
// point at the path is refused rather than followed. Failures are OS error texts.
Status write_private_file(const std::string& path, std::string_view bytes);

} // namespace halvoro::platform
