#pragma once

#include <expected>
#include <string>
#include <utility>

namespace halvoro {

// A value or the text shown to the user. Many values are themselves texts, so a
// failure is always made explicitly with fail(), never by conversion from a string.
template <class T> using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

inline Status ok() {
    return {};
}

} // namespace halvoro
