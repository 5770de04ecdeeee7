#pragma once

// Shared by the Linux file writers only.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace halvoro::platform::posix {

// Writes every byte; the descriptor stays open.
Status write_all(int fd, std::string_view bytes);

// Writes every byte, then closes the descriptor (also on failure).
Status write_all_and_close(int fd, std::string_view bytes);

// A new file at the path, open for writing, in place of whatever file was there (deleted
// first). A symbolic link at the path or at its folder is refused (ELOOP), and the name is
// resolved inside the folder opened once, so no link planted meanwhile is followed.
Result<int> create_new_file(const std::string& path, mode_t mode);

} // namespace halvoro::platform::posix
