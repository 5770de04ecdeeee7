#pragma once

#include "common/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace halvoro::platform {

// Failures are OS error texts, "{} (os error {})".

// The whole file as bytes.
Result<std::string> read_file(const std::string& path);

// Creates or truncates the file and writes the bytes as they are.
Status write_file(const std::string& path, std::string_view bytes);

// Writes one piece of bytes through the new file's handle (the facility's own writer).
using WriteBytes = std::function<Status(std::string_view bytes)>;
// How replace_file hands the new content to that writer: all at once unless a test puts in
// a step that fails as a full disk does.
using WriteStep = std::function<Status(std::string_view bytes, const WriteBytes& write)>;

// Writes the bytes to a new file in the same folder, flushes it and moves it over the old
// one in one step, so a save that fails anywhere leaves the old file with its old content
// and no other file behind, and a name linked to another file is never written through.
// A symbolic link or other reparse point at the path or at its folder is refused. For a
// file of the user's that the elevated program writes.
Status replace_file(const std::string& path, std::string_view bytes, const WriteStep& step = {});

// Creates the folder and any missing parents; an existing folder is no error.
Status create_directories(const std::string& path);

Status remove_file(const std::string& path);

// The folder part of a path (everything before the last separator), or "" when none.
std::string parent_path(std::string_view path);

} // namespace halvoro::platform
