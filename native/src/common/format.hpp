#pragma once

// GCC 12 has no <format>; the system's texts are "{}" templates, filled in order.

#include <concepts>
#include <string>
#include <string_view>

namespace halvoro {
namespace detail {

inline void append_piece(std::string& out, std::string_view s) {
    out += s;
}
inline void append_piece(std::string& out, const char* s) {
    out += s;
}
inline void append_piece(std::string& out, const std::string& s) {
    out += s;
}
inline void append_piece(std::string& out, char c) {
    out += c;
}
inline void append_piece(std::string& out, bool b) {
    out += b ? "true" : "false";
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_piece(std::string& out,
                                                                             T value) {
    out += std::to_string(value);
}

} // namespace detail

// Each "{}" of the template takes the next argument; a template with fewer "{}" than
// arguments drops the rest, one with more keeps the surplus "{}" as they are.
template <class... Args> std::string fill(std::string_view tmpl, const Args&... args) {
    std::string out;
    out.reserve(tmpl.size() + 16 * sizeof...(Args));
    std::size_t pos = 0;
    const auto next = [&](const auto& arg) {
        const std::size_t hole = tmpl.find("{}", pos);
        if (hole == std::string_view::npos) {
            return;
        }
        out.append(tmpl.substr(pos, hole - pos));
        detail::append_piece(out, arg);
        pos = hole + 2;
    };
    (next(args), ...);
    out.append(tmpl.substr(pos));
    return out;
}

} // namespace halvoro
