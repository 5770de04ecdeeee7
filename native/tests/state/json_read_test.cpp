/*
 * Checks the strict JSON reader and writer behind Settings, UserInfo and StoredSession. records()
 * describes each type by its keys, one valid value per field, and a parse-then-serialize round
 * trip. RulesHoldForEveryRecord builds every case's text from each record: accepted texts must
 * write back the canonical object, and refused ones nothing. Other tests cover Settings defaults,
 * the exact escaping the writer emits with round trips, and duplicate keys in parse_json_strict.
 */
#include "state/json_read.hpp"
#include "state/printers.hpp"
#include "state/settings.hpp"
#include "state/user.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvoro::state {
namespace {

// A record as the reader rules see it: its keys and one valid JSON value per field, in
// declaration order, and a reader that writes back what it read (none when it refused).
struct Record {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::function<std::optional<std::string>(std::string_view)> read_and_write;

    // Emits the fields at the given indexes, with extra placed right after '{'. A comma goes
    // before a field whenever anything precedes it. With keys a and b, values 1 and 2, and order
    // {1, 0}, the result is {"b":2,"a":1}. With extra "x":0, it becomes {"x":0,"b":2,"a":1}.
    std::string object(std::vector<std::size_t> order, std::string extra = "") const {
        std::string out = "{" + extra;
        for (std::size_t i : order) {
            if (out.size() > 1) {
                out += ',';
            }
            out.append("\"").append(keys[i]).append("\":").append(values[i]);
        }
        return out + "}";
    }
    std::vector<std::size_t> in_order() const {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            order.push_back(i);
        }
        return order;
    }
    std::string canonical() const { return object(in_order()); }
    // Takes the first count values in declaration order. extra goes just before ']', so it must
    // bring its own leading comma, as in ",true".
    std::string array(std::size_t count, std::string extra = "") const {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                out += ',';
            }
            out += values[i];
        }
        return out + extra + "]";
    }
};

// A refused parse gives nullopt. Otherwise the value is written back, so accepted inputs are
// compared as canonical text.
template <class Parse, class Write> auto reader(Parse parse, Write write) {
    return [parse, write](std::string_view text) -> std::optional<std::string> {
        auto value = parse(text);
        if (!value) {
            return std::nullopt;
        }
        return write(*value);
    };
}

// Built once. Values follow declaration order, because the array cases read fields by position.
// StoredSession's user value is a whole UserInfo object.
const std::vector<Record>& records() {
    static const std::vector<Record> all = {
        {"Settings",
         {"keep_in_background", "launch_on_startup", "custom_dns", "kill_switch"},
         {"false", "true", R"("1.1.1.1")", "true"},
         reader(parse_settings, serialize_settings)},
        {"UserInfo",
         {"id", "username", "role"},
         {R"("7")", R"("ana")", R"("ADMIN")"},
         reader(parse_user_info, serialize_user_info)},
        {"StoredSession",
         {"user", "cookie"},
         {R"({"id":"7","username":"ana","role":"ADMIN"})", R"("sid=1")"},
         reader(parse_stored_session, serialize_stored_session)},
    };
    return all;
}

TEST(JsonReader, RulesHoldForEveryRecord) {
    const struct {
        const char* name;
        std::function<std::string(const Record&)> text;
        bool accepted;
    } cases[] = {
        {"object in declaration order", [](const Record& r) { return r.canonical(); }, true},
        {"keys in reverse order",
         [](const Record& r) {
             auto order = r.in_order();
             // The same fields with keys reversed; the writer must still emit declaration order.
             return r.object({order.rbegin(), order.rend()});
         },
         true},
        {"unknown key with a nested value is skipped",
         [](const Record& r) {
             // The unknown key comes first and nests an object, an array, numbers with exponents,
             // null, a string and an empty object, all of which must be skipped.
             return r.object(r.in_order(), R"("extra":{"a":[1,2.5e3,null,"x",{}]})");
         },
         true},
        {"blanks around the value",
         [](const Record& r) { return std::string(" \t\r\n") + r.canonical() + "\n\r\t "; }, true},
        {"array of all values", [](const Record& r) { return r.array(r.keys.size()); }, true},
        {"key given twice",
         [](const Record& r) {
             // The first key is written once more at the front, ahead of its declared place.
             return r.object(r.in_order(), "\"" + r.keys[0] + "\":" + r.values[0]);
         },
         false},
        {"key in another case",
         [](const Record& r) {
             std::string text = r.canonical();
             // Index 2 is the first letter of the first key, since canonical text starts with {".
             // For "keep_in_background", this gives "Keep_in_background".
             text[2] = static_cast<char>(std::toupper(text[2]));
             return text;
         },
         false},
        {"byte-order mark",
         [](const Record& r) { return std::string("\xEF\xBB\xBF") + r.canonical(); }, false},
        {"text after the value", [](const Record& r) { return r.canonical() + "x"; }, false},
        {"a second value", [](const Record& r) { return r.canonical() + r.canonical(); }, false},
        {"form feed is no blank", [](const Record& r) { return std::string("\f") + r.canonical(); },
         false},
        {"number in place of the first field",
         [](const Record& r) {
             Record copy = r;
             // A number where the first field's type is expected. Every first field here is a
             // boolean or a string.
             copy.values[0] = "123";
             return copy.canonical();
         },
         false},
        {"null in place of the first field",
         [](const Record& r) {
             Record copy = r;
             copy.values[0] = "null";
             return copy.canonical();
         },
         false},
        {"array one element too long",
         [](const Record& r) { return r.array(r.keys.size(), ",true"); }, false},
        {"array of the first element only", [](const Record& r) { return r.array(1); }, false},
        {"empty object", [](const Record&) { return std::string("{}"); }, false},
        {"null", [](const Record&) { return std::string("null"); }, false},
        {"a string", [](const Record&) { return std::string("\"text\""); }, false},
        {"a number", [](const Record&) { return std::string("42"); }, false},
        {"empty text", [](const Record&) { return std::string(); }, false},
        {"unterminated object", [](const Record& r) { return r.canonical().substr(1); }, false},
    };
    // Every case runs for every record. The trace shows the text built, so a failure can be
    // reproduced.
    for (const Record& record : records()) {
        for (const auto& c : cases) {
            const std::string text = c.text(record);
            SCOPED_TRACE(std::string(record.name) + ": " + c.name + ": " + text);
            const auto read = record.read_and_write(text);
            if (c.accepted) {
                // Each accepted form must write back exactly the canonical object, so order,
                // unknown keys, blanks and array form all end up equal.
                EXPECT_EQ(read, record.canonical());
            } else {
                EXPECT_EQ(read, std::nullopt);
            }
        }
    }
}

TEST(JsonReader, SettingsOptionalFieldsTakeTheirDefaults) {
    // custom_dns and kill_switch may be missing and then default to "" and false, while the first
    // two keys are required. An explicit null is refused rather than taken as missing, and arrays
    // fill fields by position.
    const struct {
        const char* name;
        const char* text;
        std::optional<Settings> expected;
    } cases[] = {
        {"the two optional keys missing",
         R"({"keep_in_background":false,"launch_on_startup":true})",
         Settings{false, true, "", false}},
        {"a required key missing", R"({"keep_in_background":false,"kill_switch":true})",
         std::nullopt},
        {"array of two", "[false,true]", Settings{false, true, "", false}},
        {"array of three", R"([false,true,"9.9.9.9"])", Settings{false, true, "9.9.9.9", false}},
        {"quoted boolean", R"({"keep_in_background":"true","launch_on_startup":true})",
         std::nullopt},
        {"null for an optional key",
         R"({"keep_in_background":true,"launch_on_startup":true,"kill_switch":null})",
         std::nullopt},
        {"number as custom_dns",
         R"({"keep_in_background":true,"launch_on_startup":true,"custom_dns":8})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = parse_settings(c.text);
        EXPECT_EQ(read ? std::optional<Settings>(*read) : std::nullopt, c.expected);
    }
}

// Quotation mark, backslash, the five short escapes, other controls, DEL, a slash and
// letters beyond ASCII.
const std::string AWKWARD = "\"\\\b\t\n\f\r\x01\x1f\x7f/é😀";
// The raw part holds the expected escapes, and the plain literal after it holds the bytes that
// must stay as they are.
const std::string AWKWARD_JSON = R"(\"\\\b\t\n\f\r\u0001\u001f)"
                                 "\x7f/é😀";

TEST(JsonWriter, UserInfoKeysInDeclarationOrder) {
    // The quotes inside the username are escaped, and the keys follow declaration order.
    EXPECT_EQ(serialize_user_info({"u1", "ana \"a\"", "USER"}),
              R"({"id":"u1","username":"ana \"a\"","role":"USER"})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequiresAndReadsBackUnchanged) {
    const Settings settings{true, false, AWKWARD, false};
    const std::string settings_json = serialize_settings(settings);
    EXPECT_EQ(settings_json,
              R"({"keep_in_background":true,"launch_on_startup":false,"custom_dns":")" +
                  AWKWARD_JSON + R"(","kill_switch":false})");
    // The escaped text must read back to the very same settings.
    EXPECT_EQ(parse_settings(settings_json).value_or(Settings{}), settings);

    const UserInfo user{AWKWARD, "Núñez " + AWKWARD, AWKWARD};
    EXPECT_EQ(parse_user_info(serialize_user_info(user)).value_or(UserInfo{}), user);

    const StoredSession session{user, "sid=" + AWKWARD};
    const std::string session_json = serialize_stored_session(session);
    // Compares from the cookie key to the end, which checks the last field's escaping without
    // spelling out the nested user object.
    EXPECT_EQ(session_json.substr(session_json.find(",\"cookie\"")),
              ",\"cookie\":\"sid=" + AWKWARD_JSON + "\"}");
    EXPECT_EQ(parse_stored_session(session_json).value_or(StoredSession{}), session);
}

TEST(JsonReader, RefusesDuplicateKeysAtAnyDepth) {
    // Duplicates are found inside nested objects and inside objects within arrays.
    EXPECT_FALSE(parse_json_strict(R"({"a":{"b":1,"b":2}})").has_value());
    EXPECT_FALSE(parse_json_strict(R"([{"b":1},{"c":1,"c":1}])").has_value());
    // Each object checks only its own keys, so the same key in two sibling objects is allowed.
    EXPECT_TRUE(parse_json_strict(R"([{"b":1},{"b":1}])").has_value())
        << "equal keys in two objects are no duplicate";
}

} // namespace
} // namespace halvoro::state
