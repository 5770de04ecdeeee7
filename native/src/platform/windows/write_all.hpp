#pragma once

// Shared by the Windows file writers only.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <windows.h>

namespace halvoro::platform::win {

// ERROR_REPARSE_POINT_ENCOUNTERED, the refusal of a link or junction.
inline constexpr DWORD REPARSE_POINT_REFUSED = 4395;

// Writes every byte; the handle stays open.
Status write_all(HANDLE file, std::string_view bytes);

// Writes every byte, then closes the handle (also on failure).
Status write_all_and_close(HANDLE file, std::string_view bytes);

// A new file at the path, open for writing with the given sharing and security, in place of
// whatever file was there (deleted first: an existing file keeps its owner and access list
// through a truncation). A reparse point at the path or at its folder is refused, and the
// folder is held without delete sharing until the file exists, so it cannot be swapped for
// one meanwhile.
Result<HANDLE> create_new_file(const std::string& path, DWORD share, SECURITY_ATTRIBUTES* security);

} // namespace halvoro::platform::win
