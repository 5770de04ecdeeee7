#pragma once

// The real HTTP client of this build, made once for the test program.

#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace halvoro::testing {

inline std::shared_ptr<platform::HttpClient> real_client() {
    static const std::shared_ptr<platform::HttpClient> shared = [] {
        auto made = platform::make_http_client();
        EXPECT_TRUE(made.has_value()) << made.error();
        return made.value_or(nullptr);
    }();
    return shared;
}

} // namespace halvoro::testing
