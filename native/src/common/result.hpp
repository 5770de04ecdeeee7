#pragma once

#include <expected>
#include <string>
#include <string_view>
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

// `result` with `prefix` before its failure text; a value passes unchanged.
template <class T> Result<T> prefixed(std::string_view prefix, Result<T> result) {
    if (!result) {
        return fail(std::string(prefix) + result.error());
    }
    return result;
}

} // namespace halvoro

// Returns the failure of a Result expression from the enclosing function, whose own result
// may be of another type; on success the value is dropped and the function goes on. A
// macro because only the caller's own `return` can leave the caller.
#define HALVORO_TRY(expr)                                                                          \
    do {                                                                                           \
        if (auto halvoro_try_result_ = (expr); !halvoro_try_result_) {                             \
            return ::halvoro::fail(std::move(halvoro_try_result_).error());                        \
        }                                                                                          \
    } while (false)
