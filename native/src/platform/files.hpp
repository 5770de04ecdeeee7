#pragma once

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace halvoro::platform {

// Failures are OS error texts, "{} (os error {})".

// The whole file as bytes.
Result<std::string> read_file(const std::string& path);

// Creates or truncates the file and writes the bytes as they are.
Status write_file(const std::string& path, std::string_view bytes);

// Writes the bytes to a new file in place of the old one, which is deleted first, so a name
// linked to another file is never written through. A symbolic link or other reparse point
// at the path or at its folder is refused. For a file of the user's that the elevated
// program writes.
Status write_new_file(const std::string& path, std::string_view bytes);

// Creates the folder and any missing parents; an existing folder is no error.
Status create_directories(const std::string& path);

Status remove_file(const std::string& path);

// The folder part of a path (everything before the last separator), or "" when none.
std::string parent_path(std::string_view path);

} // namespace halvoro::platform
