/*
 * Parses and orders semantic versions and tells whether an offered version is newer than this
 * build's. parse_version cuts off the build metadata after the first '+', then the pre-release
 * identifiers after the first '-', and requires three plain numbers. The ordering ignores build
 * metadata, ranks a release above its pre-releases and compares pre-release identifiers one by
 * one.
 */
#include "updater/version.hpp"

#include "common/format.hpp"

#include <algorithm>
#include <charconv>

namespace halvoro::updater {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-';
    });
}

// A single "0" is allowed, "01" is not.
bool has_leading_zero(std::string_view digits) {
    return digits.size() > 1 && digits.front() == '0';
}

// Empty input or consecutive dots give empty parts, which the identifier checks then refuse:
// "1..2" splits into "1", "" and "2".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(dot + 1);
    }
}

// Numeric identifiers rank below alphanumeric ones, and two alphanumeric ones compare byte by byte
// in ASCII order, so "Z" ranks below "a". Between numbers, "10" beats "9" on length alone.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // No leading zeros, so the longer number is the larger one, whatever its size.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) {
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; c != 0) {
        return c;
    }
    if (auto c = minor <=> other.minor; c != 0) {
        return c;
    }
    if (auto c = patch <=> other.patch; c != 0) {
        return c;
    }
    // When either side has no pre-release, the one without ranks higher: 1.0.0 is above
    // 1.0.0-alpha, and two empty lists are equal.
    if (pre_release.empty() || other.pre_release.empty()) {
        return other.pre_release.size() == pre_release.size() ? std::strong_ordering::equal
               : pre_release.empty()                          ? std::strong_ordering::greater
                                                              : std::strong_ordering::less;
    }
    const std::size_t n = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) {
            return c;
        }
    }
    // When all shared identifiers match, the longer list ranks higher: 1.0.0-alpha is below
    // 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

Result<Version> parse_version(std::string_view text) {
    const auto invalid = [&] {
        return fail(halvoro::fill("invalid semantic version \"{}\"", text));
    };
    std::string_view rest = text;
    Version v;
    // Build metadata starts at the first '+' and may hold '-', so it is cut off before the
    // pre-release dash is looked for. "1.2.3-rc.1+b-7" gives build "b-7" and pre-release "rc",
    // "1".
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (std::string_view id : split_dots(build)) {
            if (!is_identifier(id)) {
                return invalid();
            }
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // The first '-' in what is left starts the pre-release; any later dashes belong to its
    // identifiers.
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(dash + 1))) {
            // Numeric pre-release identifiers may not have leading zeros, unlike build
            // identifiers.
            if (!is_identifier(id) || (is_digits(id) && has_leading_zero(id))) {
                return invalid();
            }
            v.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto numbers = split_dots(rest);
    if (numbers.size() != 3) {
        return invalid();
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view n = numbers[i];
        if (!is_digits(n) || has_leading_zero(n)) {
            return invalid();
        }
        // from_chars refuses values beyond 64 bits, such as 18446744073709551616, which pass the
        // digit checks.
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), *fields[i]);
        if (ec != std::errc() || end != n.data() + n.size()) {
            return invalid();
        }
    }
    return v;
}

Result<bool> is_newer_than_current(std::string_view offered) {
    auto version = parse_version(offered);
    if (!version) {
        return fail(version.error());
    }
    // The running version is parsed once, on the first call. Because the comparison ignores build
    // metadata, 1.2.3+b does not count as newer than 1.2.3.
    static const Version current = *parse_version(CURRENT_VERSION);
    return *version > current;
}

} // namespace halvoro::updater
