/*
 * Tests parse_version and version ordering by semantic-versioning precedence. Core numbers compare
 * numerically, and a pre-release sorts below its release. Pre-release identifiers compare one by
 * one, numeric below alphanumeric, with a shorter list below a longer one. Build metadata is
 * ignored. is_newer_than_current is checked against a running version of 0.6.6.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace halvoro::updater {
namespace {

struct OrderCase {
    const char* name;
    const char* lower;
    const char* higher;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.lower << " < " << c.higher;
}

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

// Both < and > are asserted, so each direction of the ordering is tested separately.
TEST_P(VersionOrder, LowerSortsBelowHigher) {
    const auto lower = parse_version(GetParam().lower);
    const auto higher = parse_version(GetParam().higher);
    ASSERT_TRUE(lower.has_value()) << lower.error();
    ASSERT_TRUE(higher.has_value()) << higher.error();
    EXPECT_LT(*lower, *higher) << GetParam().lower << " vs " << GetParam().higher;
    EXPECT_GT(*higher, *lower) << GetParam().higher << " vs " << GetParam().lower;
}

// The HugeNumbers identifiers differ only in their last digit, and the higher one is past the
// largest 64-bit unsigned value. So pre-release numbers of any length must still compare, while a
// core number that large is refused below.
INSTANTIATE_TEST_SUITE_P(
    Semver, VersionOrder,
    ::testing::Values(OrderCase{"PatchCounts", "0.6.6", "0.6.7"},
                      OrderCase{"MinorOverPatch", "0.6.9", "0.7.0"},
                      OrderCase{"MajorOverMinor", "0.99.99", "1.0.0"},
                      OrderCase{"NumbersNotText", "0.6.9", "0.6.10"},
                      OrderCase{"ReleaseAbovePreRelease", "0.6.7-rc.1", "0.6.7"},
                      OrderCase{"PreReleaseAboveOlderRelease", "0.6.6", "0.6.7-alpha"},
                      OrderCase{"NumericIdentifiersNumerically", "1.0.0-beta.2", "1.0.0-beta.11"},
                      OrderCase{"NumericBelowAlphanumeric", "1.0.0-alpha.1", "1.0.0-alpha.beta"},
                      OrderCase{"AlphanumericAscii", "1.0.0-alpha", "1.0.0-beta"},
                      OrderCase{"ShorterListBelowLonger", "1.0.0-alpha", "1.0.0-alpha.1"},
                      OrderCase{"HugeNumbers", "1.0.0-18446744073709551615",
                                "1.0.0-18446744073709551616"}),
    [](const auto& row) { return std::string(row.param.name); });

// Versions that differ only after "+" must compare equal.
TEST(VersionOrder, BuildMetadataPlaysNoPart) {
    EXPECT_EQ(*parse_version("0.6.6+build.7"), *parse_version("0.6.6"));
    EXPECT_EQ(*parse_version("1.0.0-rc.1+a"), *parse_version("1.0.0-rc.1+b"));
}

struct NewerCase {
    const char* offered;
    bool newer;
};

// The cases place the running version at 0.6.6: its own pre-release and build-tagged forms are not
// newer, while a pre-release of 0.6.7 is.
TEST(IsNewerThanCurrent, ComparesWithTheRunningVersion) {
    const NewerCase cases[] = {{"0.6.6", false},      {"0.6.5", false},   {"0.5.9", false},
                               {"0.6.6-rc.1", false}, {"0.6.6+1", false}, {"0.6.7", true},
                               {"0.7.0", true},       {"1.0.0", true},    {"0.6.7-beta.1", true},
                               {"0.6.10", true}};
    for (const auto& c : cases) {
        const auto newer = is_newer_than_current(c.offered);
        ASSERT_TRUE(newer.has_value()) << c.offered << ": " << newer.error();
        EXPECT_EQ(*newer, c.newer) << c.offered;
    }
}

// Refused: leading zeros in core numbers and numeric pre-release identifiers, empty identifiers or
// a trailing "-" or "+", non-ASCII characters, surrounding blanks, a "v" or "-" prefix, a missing
// or extra core part, and a core number past the 64-bit range.
TEST(ParseVersion, RefusesWhatIsNotSemver) {
    for (const char* text : {"", "0.6", "0.6.6.1", "v0.6.7", "00.6.7", "0.06.7", "0.6.07", "0.6.7-",
                             "0.6.7-01", "0.6.7-a..b", "0.6.7+", "0.6.7+a..b", "0.6.7-ä", " 0.6.7",
                             "0.6.7 ", "-1.0.0", "0.6.x", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
    }
}

TEST(ParseVersion, KeepsItsParts) {
    // "01a" is alphanumeric, so its leading zero is allowed; build metadata is kept as text,
    // including "005".
    const auto v = parse_version("1.2.3-rc.01a.4+build.005");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "01a", "4"}));
    EXPECT_EQ(v->build, "build.005");
}

} // namespace
} // namespace halvoro::updater
