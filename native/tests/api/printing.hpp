#pragma once

// Shows a Result in a failed expectation as its value or its failure text.

#include "common/result.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace std {

template <class T> void PrintTo(const expected<T, string>& r, ostream* os) {
    if (r) {
        *os << "value " << ::testing::PrintToString(*r);
    } else {
        *os << "failure " << ::testing::PrintToString(r.error());
    }
}

} // namespace std
