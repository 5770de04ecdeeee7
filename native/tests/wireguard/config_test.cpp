/*
 * Tests the tunnel configuration helpers. The rewrites turn served WireGuard text into relay or
 * direct text, and a DNS override comes with its input check. Other helpers give the config and
 * relay-record paths under the fixture folder, read the virtual address back, and find and quote
 * tool paths. The rewrites split the text into lines, edit the matching ones, and join them with
 * "\n" with no final line feed, dropping a "\r" at each line end. Each Fixture gives a test its
 * own folder and context.
 */
#include "fakes.hpp"
#include "platform/files.hpp"
#include "wireguard/config.hpp"

#include <gtest/gtest.h>

namespace halvoro::wireguard {
namespace {

using testing::Fixture;

// The expected endpoint line of the direct text, built from the same direct_endpoint() the code
// under test uses.
const std::string DIRECT = "Endpoint = " + direct_endpoint();

struct RewriteCase {
    const char* name;
    std::string served;
    std::string expected;
    friend void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }
};

class RelayRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RelayRewrite, GivesTheRelayText) {
    EXPECT_EQ(rewrite_relay_config(GetParam().served), GetParam().expected);
}

// Any MTU line, in any case or section, becomes "MTU = 1400". Otherwise the line goes at the end
// of the first [Interface] section: after its blank lines, before the next header that is not
// another interface header. With no interface header, nothing is added. Headers match in any case,
// with blanks around them.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRewrite,
    ::testing::Values(
        RewriteCase{"MtuInsertedBeforePeerHeaderAfterBlankLines",
                    "[Interface]\nAddress = 10.0.0.2/32\n\n[Peer]\nEndpoint = 1.2.3.4:51820\n",
                    "[Interface]\nAddress = 10.0.0.2/32\n\nMTU = 1400\n[Peer]\n"
                    "Endpoint = 127.0.0.1:58062"},
        RewriteCase{"MtuAtTheVeryEndWhenInterfaceIsLast", "[Peer]\nA = 1\n[Interface]\nB = 2",
                    "[Peer]\nA = 1\n[Interface]\nB = 2\nMTU = 1400"},
        RewriteCase{"NoInterfaceHeaderNoMtu", "[Peer]\nEndpoint = x:1",
                    "[Peer]\nEndpoint = 127.0.0.1:58062"},
        RewriteCase{"ExistingMtuReplacedNotDuplicated", "[Interface]\n  MTU = 1280\n[Peer]",
                    "[Interface]\nMTU = 1400\n[Peer]"},
        RewriteCase{"LowerAndTitleCaseMtuReplaced", "[interface]\nmtu=1\nMtu = 2",
                    "[interface]\nMTU = 1400\nMTU = 1400"},
        RewriteCase{"PeerMtuSuppressesLaterInterfaceInsertion",
                    "[Peer]\nMTU = 9\n[Interface]\nK = v",
                    "[Peer]\nMTU = 1400\n[Interface]\nK = v"},
        RewriteCase{"SecondInterfaceHeaderNeitherEndsNorInserts",
                    "[Interface]\nA = 1\n[INTERFACE]\nB = 2\n[Peer]",
                    "[Interface]\nA = 1\n[INTERFACE]\nB = 2\nMTU = 1400\n[Peer]"},
        RewriteCase{"HeaderWithBlanksAroundStillCounts", "  [Interface]  \r\nA = 1\r\n",
                    "  [Interface]  \nA = 1\nMTU = 1400"},
        RewriteCase{"EmptyTextStaysEmpty", "", ""},
        RewriteCase{"CrlfAndFinalLineFeedDropped", "[Peer]\r\nK = v\r\n", "[Peer]\nK = v"}),
    [](const auto& p) { return std::string(p.param.name); });

// Lines starting with "DNS", after optional blanks, are replaced and respaced. Commented lines and
// a lowercase "dns" line stay as served, and text without a DNS line gains none.
TEST(ConfigRewrite, DnsReplacesEveryDnsLineAndKeepsCommentedOnes) {
    const std::string served =
        "[Interface]\r\nDNS = 1.1.1.1\r\n  DNS=8.8.8.8\r\n# DNS = 9.9.9.9\r\n"
        "dns = 4.4.4.4\r\n";
    EXPECT_EQ(rewrite_dns(served, "10.1.1.1"),
              "[Interface]\nDNS = 10.1.1.1\nDNS = 10.1.1.1\n# DNS = 9.9.9.9\ndns = 4.4.4.4");
    EXPECT_EQ(rewrite_dns("[Peer]\nK = v\n", "10.1.1.1"), "[Peer]\nK = v") << "no line is added";
}

TEST(ConfigRewrite, DirectTextReplacesEndpointAndKeepsMtu) {
    // Only the endpoint changes; an MTU already present stays as served.
    EXPECT_EQ(rewrite_endpoints("[Interface]\nMTU = 1280\n[Peer]\n  Endpoint = a:1\r\n"),
              "[Interface]\nMTU = 1280\n[Peer]\n" + DIRECT);
    EXPECT_EQ(rewrite_endpoints(""), "");
}

// Splits only at "\n": a bare "\r" stays in its line, inner empty lines are kept, and a final line
// feed adds no empty line. So "\n" gives one empty line and "" gives none.
TEST(ConfigRewrite, LineRuleKeepsBareCarriageReturnsAndInnerBlankLines) {
    const std::vector<std::string_view> expected = {"a", "", "b\r"};
    EXPECT_EQ(split_lines("a\n\nb\r"), expected);
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(split_lines("\n"), std::vector<std::string_view>{""});
}

struct DnsCase {
    const char* name;
    std::string dns;
    bool accepted;
    friend void PrintTo(const DnsCase& c, std::ostream* os) { *os << c.name; }
};

class CustomDns : public ::testing::TestWithParam<DnsCase> {};

// The value is written into a config line, so anything that could end that line must be refused.
// That means LF, CR, tab, NUL, DEL, the UTF-8 next-line and line-separator characters, and invalid
// UTF-8. Commas, blanks and non-ASCII letters pass.
TEST_P(CustomDns, RefusesWhatCouldAddLines) {
    EXPECT_EQ(check_custom_dns(GetParam().dns).has_value(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomDns,
    ::testing::Values(DnsCase{"PlainAddress", "10.1.1.1", true},
                      DnsCase{"ListWithBlanks", "1.1.1.1, 8.8.8.8", true},
                      DnsCase{"NonAsciiName", "dns.ejemplo.es ñ", true},
                      DnsCase{"LineFeedAddsALine", "1.1.1.1\nPostUp = calc.exe", false},
                      DnsCase{"CarriageReturn", "1.1.1.1\r", false},
                      DnsCase{"Tab", "1.1.1.1\t", false},
                      DnsCase{"Nul", std::string("1\0", 2), false},
                      DnsCase{"Delete", "1\x7f", false}, DnsCase{"NextLine", "1\xc2\x85", false},
                      DnsCase{"LineSeparator", "1\xe2\x80\xa8", false},
                      DnsCase{"InvalidUtf8", "1\xff", false}),
    [](const auto& p) { return std::string(p.param.name); });

// The folder is Halvoro/tunnel under the fixture directory, and the file is quillon.conf inside
// it.
TEST(ConfigFile, PathIsTheTunnelNameInTheProgramDataTunnelFolder) {
    Fixture f;
    const std::string folder = platform::join_path(platform::join_path(f.dir, "Halvoro"), "tunnel");
    EXPECT_EQ(tunnel_config_dir(f.ctx), folder);
    EXPECT_EQ(tunnel_config_path(f.ctx), platform::join_path(folder, "quillon.conf"));
}

struct AddressCase {
    const char* name;
    std::string file;
    std::optional<std::string> expected;
    friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
};

class VirtualIp : public ::testing::TestWithParam<AddressCase> {};

TEST_P(VirtualIp, ReadsTheFirstAddressLine) {
    Fixture f;
    ASSERT_TRUE(f.write_config(GetParam().file));
    EXPECT_EQ(read_virtual_ip(f.ctx), GetParam().expected);
}

// The first line keyed Address with an "=" gives the value, trimmed. A trailing "/32" is removed
// as often as it repeats, but only at the end, so a list keeps its inner "/32". Other prefixes
// stay, and text that is not UTF-8 yields no address.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualIp,
    ::testing::Values(
        AddressCase{"Slash32Removed", "[Interface]\nAddress = 10.0.0.2/32\n", "10.0.0.2"},
        AddressCase{"RepeatedSlash32Removed", "Address = 10.0.0.2/32/32", "10.0.0.2"},
        AddressCase{"OtherPrefixKept", "Address = 10.0.0.2/24", "10.0.0.2/24"},
        AddressCase{"ListReturnedWhole", "Address = 10.0.0.2/32, fd00::2/128",
                    "10.0.0.2/32, fd00::2/128"},
        AddressCase{"LineWithoutEqualsPassedOver", "Address\nAddress = 10.0.0.3", "10.0.0.3"},
        AddressCase{"FirstLineWins", "Address = 1.1.1.1\nAddress = 2.2.2.2", "1.1.1.1"},
        AddressCase{"EmptyValueIsAValue", "Address =   \r\n", ""},
        AddressCase{"NoAddressLine", "[Interface]\nPrivateKey = k", std::nullopt},
        AddressCase{"NotUtf8", "Address = 10.0.0.2\xff", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConfigFile, MissingFileGivesNoAddress) {
    Fixture f;
    EXPECT_EQ(read_virtual_ip(f.ctx), std::nullopt);
}

// The record is the single line "<pid> <token>\n" beside the config; writing it makes the folders
// and replaces any earlier record.
TEST(RelayRecord, IsAPrivateFileBesideTheConfigurationThatReadsBack) {
    Fixture f;
    EXPECT_EQ(relay_record_path(f.ctx),
              platform::join_path(tunnel_config_dir(f.ctx), "relay-process"));
    EXPECT_EQ(read_relay_record(f.ctx), std::nullopt) << "no record yet";
    const platform::ProcessStamp relay{4321, "0f2e-boot:98765"};
    ASSERT_TRUE(write_relay_record(f.ctx, relay).has_value()) << "its folders are made too";
    EXPECT_EQ(platform::read_file(relay_record_path(f.ctx)).value_or(""), "4321 0f2e-boot:98765\n");
    EXPECT_EQ(read_relay_record(f.ctx), relay);
    const platform::ProcessStamp next{77, "1"};
    ASSERT_TRUE(write_relay_record(f.ctx, next).has_value()) << "in place of the earlier one";
    EXPECT_EQ(read_relay_record(f.ctx), next);
}

// Refused: a missing line feed, a missing or empty token, an empty pid, pid 0, signed or non-digit
// pids, a pid past the accepted range, and tokens with inner blanks or tabs.
TEST(RelayRecord, WhatIsNotARecordNamesNoProcess) {
    const std::vector<std::string> bad = {
        "",        "4321",    "4321 x",         "4321 \n",  " x\n",      "0 x\n",
        "+12 x\n", "-12 x\n", "4294967296 x\n", "12 a b\n", "12 a\tb\n", "1x2 a\n"};
    for (const auto& text : bad) {
        Fixture f;
        // A valid record is written first, so the nullopt comes from the text itself, not from a
        // missing file.
        ASSERT_TRUE(write_relay_record(f.ctx, {1, "x"}).has_value());
        ASSERT_TRUE(platform::write_file(relay_record_path(f.ctx), text).has_value());
        EXPECT_EQ(read_relay_record(f.ctx), std::nullopt) << ::testing::PrintToString(text);
    }
}

// resources/bin is used only when the tool exists there; otherwise bin is returned without
// checking that the file exists.
TEST(ToolPath, PrefersResourcesBinAndFallsBackToBinUntested) {
    Fixture f;
    const std::string bin = platform::join_path(platform::join_path(f.dir, "bin"), "wg.exe");
    EXPECT_EQ(resolve_tool_path(f.dir, "wg.exe"), bin) << "neither exists";

    const std::string resources = platform::join_path(f.dir, "resources");
    const std::string resources_bin = platform::join_path(resources, "bin");
    ASSERT_TRUE(platform::create_directories(resources_bin));
    ASSERT_TRUE(platform::write_file(platform::join_path(resources_bin, "wg.exe"), ""));
    EXPECT_EQ(resolve_tool_path(f.dir, "wg.exe"), platform::join_path(resources_bin, "wg.exe"));
}

TEST(QuotedPath, DoublesBackslashesAndEscapesQuotesAndControls) {
    EXPECT_EQ(quoted_path("C:\\Program Files\\x\"y\n\x01ñ"),
              "\"C:\\\\Program Files\\\\x\\\"y\\n\\u{1}ñ\"");
}

} // namespace
} // namespace halvoro::wireguard
