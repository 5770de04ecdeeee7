#pragma once

#include "common/result.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace halvoro::platform {

// A file that no other program can write, replace, rename or delete while this object lives,
// so what is read through it is what a program started from its path runs. (Windows: the
// handle denies write and delete sharing and its folder is open without delete sharing;
// Linux has no such locks, so there the file is only made read-only in its private folder.)
class LockedFile {
public:
    virtual ~LockedFile() = default;
    virtual const std::string& path() const = 0;
    // The next bytes, from the start of the file on; 0 at its end.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    // Releases the lock and deletes the file and its folder.
    virtual Status remove() = 0;
};

// A new file being written, alone in a fresh folder that only the system and the
// administrators may enter (Windows) or only this user (Linux). Destroyed before lock(),
// it deletes the file and the folder.
class StagedFile {
public:
    virtual ~StagedFile() = default;
    virtual const std::string& path() const = 0;
    virtual Status write(std::string_view bytes) = 0;
    // Ends the writing and locks the file; the staged file is spent afterwards.
    virtual Result<std::unique_ptr<LockedFile>> lock() = 0;
};

// Failures are OS error texts. `name` must be a plain file name.
Result<std::unique_ptr<StagedFile>> create_staged_file(const std::string& parent_dir,
                                                       const std::string& name);

} // namespace halvoro::platform
