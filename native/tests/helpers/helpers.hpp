#pragma once

#include "platform/system.hpp"

#include <string>

namespace halvoro::testing {

// A helper program built beside the test programs.
inline std::string helper_path(const std::string& name) {
    return platform::join_path(platform::executable_dir().value_or("."), name + HALVORO_EXE_SUFFIX);
}

} // namespace halvoro::testing
