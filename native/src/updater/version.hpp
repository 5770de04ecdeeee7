#pragma once

#include "build_settings.hpp"
#include "common/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvoro::updater {

// The running program's version, the base every offered version is compared with.
inline constexpr std::string_view CURRENT_VERSION = build::VERSION;

// A semantic version (semver 2.0): major.minor.patch, an optional pre-release label after
// "-" and optional build metadata after "+".
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers; empty for a release
    std::string build;                    // kept, but plays no part in the order

    // Semver precedence: the numbers, then a release above any of its pre-releases, then
    // the pre-release identifiers one by one (numbers numerically and below words, words
    // in ASCII order, a shorter list below a longer one it begins).
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Strict semver text: no leading "v", no leading zeros in numbers, no empty identifiers.
Result<Version> parse_version(std::string_view text);

// The offered version is a valid version above CURRENT_VERSION.
Result<bool> is_newer_than_current(std::string_view offered);

} // namespace halvoro::updater
