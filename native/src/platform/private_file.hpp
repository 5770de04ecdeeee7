#pragma once

#include "common/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace halvoro::platform {

// A file written by write_private_file, kept open until this object is destroyed. On
// Windows the handle denies write and delete sharing, so meanwhile no program, elevated or
// not, can change, replace, rename or delete it: what a service installed from it reads is
// what was written. (Linux has no such locks; there the file is only held open.)
class HeldFile {
public:
    virtual ~HeldFile() = default;
    virtual const std::string& path() const = 0;
};

// Writes a file that holds a secret and is read by a privileged service: the file is
// created afresh so that only the system and administrators can open it (mode 0600 on
// Linux), the bytes go through the handle that created it, and a link or other reparse
// point at the path or at its folder is refused rather than followed. Failures are OS
// error texts.
Result<std::unique_ptr<HeldFile>> write_private_file(const std::string& path,
                                                     std::string_view bytes);

// Makes the folder, whose parent must exist, so that only the system and administrators
// can change it: created with an access list for those two alone, or, when it exists, given
// that access list and the Administrators as owner; a reparse point or a file there is
// refused. On Linux: created with mode 0700, and an existing one must be a folder of this
// user that no one else may write to. Failures are OS error texts.
Status make_private_folder(const std::string& path);

} // namespace halvoro::platform
