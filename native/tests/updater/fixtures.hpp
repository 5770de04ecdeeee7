#pragma once

#include "platform/files.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <string>

namespace halvoro::testing {

// A file that the build's signing step left beside the test programs.
inline std::string fixture_path(const std::string& name) {
    const std::string dir =
        platform::join_path(platform::executable_dir().value_or("."), "updater-fixtures");
    return platform::join_path(dir, name);
}

inline std::string fixture(const std::string& name) {
    auto bytes = platform::read_file(fixture_path(name));
    EXPECT_TRUE(bytes.has_value()) << name << ": " << bytes.error();
    return bytes.value_or("");
}

} // namespace halvoro::testing
