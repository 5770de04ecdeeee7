// The one parse of the page's calls: the value it builds, what it refuses and where.

#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvoro::shell {
namespace {

// Builds a JSON array of `count` empty objects: 3 gives "[{},{},{}]", and 0 gives "[]".
std::string empty_objects(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += i == 0 ? "{}" : ",{}";
    }
    return out + "]";
}

// The args text is inserted raw, so it may be any JSON value or deliberately broken text.
std::string call_with_args(std::string_view args, std::string_view id = "1") {
    return "{\"id\":" + std::string(id) +
           ",\"cmd\":\"cmd_get_status\",\"args\":" + std::string(args) + "}";
}

TEST(ParseCall, BuildsTheValueTheLibrarysReaderBuilds) {
    // Covers escapes and a surrogate pair, the largest 64-bit unsigned number, negative zero, deep
    // nesting, a repeated key, non-object args, surrounding whitespace, keys in another order, a
    // call with no args, and a fractional id.
    const std::vector<std::string> texts = {
        call_with_args("{}"),
        call_with_args(R"({"value":true})"),
        call_with_args(R"({"a":null,"b":false,"c":-7,"d":18446744073709551615,"e":2.5e-3,
                           "f":-0.0,"g":"tab\tquote\" \u00f1 \ud83d\ude00","h":""})"),
        call_with_args(R"({"nested":{"list":[1,[2,[3,{"deep":[]}]],{}],"o":{"p":{"q":"r"}}}})"),
        call_with_args(R"({"k":1,"k":2})"), // a repeated key keeps its last value
        call_with_args(R"([1,"two",[3]])"),
        call_with_args("\"a text\""),
        call_with_args(empty_objects(1000)),
        " \n\t" + call_with_args(R"({ "spaced" : [ 1 , 2 ] })") + " \r\n",
        R"({"args":{"late":"id"},"cmd":"cmd_x","id":3})",
        R"({"id":1.5,"cmd":"cmd_x"})",
    };
    for (const std::string& text : texts) {
        const auto call = parse_call(text);
        ASSERT_TRUE(call) << text << ": " << call.error().text;
        // Each text is parsed again by the JSON library's own reader, and the id, name and args
        // from both parses must agree.
        const CallJson expected = CallJson::parse(text);
        EXPECT_EQ(CallJson(call->id), expected["id"]) << text;
        EXPECT_EQ(call->cmd, expected["cmd"].get<std::string>()) << text;
        // A call with no args key is expected to carry an empty object as its payload.
        const CallJson args = expected.value("args", CallJson::object());
        // The payload is a variant, and every admitted text here must land in its CallJson
        // alternative.
        ASSERT_TRUE(std::holds_alternative<CallJson>(call->payload)) << text;
        EXPECT_EQ(std::get<CallJson>(call->payload), args) << text;
    }
}

TEST(ParseCall, TextThatIsNoCallIsRefusedWithNobodyToAnswer) {
    struct Case {
        const char* fault;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"not JSON", "not json"},
        {"empty", ""},
        {"cut short after the id", R"({"id":1,"cmd":"cmd_x","args":{)"},
        {"text after the call", R"({"id":1,"cmd":"cmd_x"} {})"},
        {"a number past double", R"({"id":1,"cmd":"cmd_x","args":{"v":1e400}})"},
        {"invalid UTF-8 in a text", "{\"id\":1,\"cmd\":\"cmd_x\",\"args\":{\"v\":\"\xff\"}}"},
        {"comments", "{\"id\":1,/* c */\"cmd\":\"cmd_x\"}"},
        {"an array", "[1,2]"},
        {"no id", R"({"cmd":"cmd_x"})"},
        {"an id that is no number", R"({"id":"1","cmd":"cmd_x"})"},
    };
    for (const Case& c : cases) {
        const auto call = parse_call(c.text);
        ASSERT_FALSE(call) << c.fault;
        // Every malformed text gets the single BAD_CALL text and no id. This holds even for the
        // text that is cut short after a numeric id was read.
        EXPECT_FALSE(call.error().id) << c.fault;
        EXPECT_EQ(call.error().text, BAD_CALL) << c.fault;
    }
}

TEST(ParseCall, EachLimitRefusesOneStepPastItAndAnswersAnIdReadBefore) {
    // The call's own object is a level, a value, and three keys with their three values.
    const CallLimits limits{4, 6, 10};
    struct Case {
        const char* name;
        std::string text;
        const char* error; // nullptr: admitted
        // The error carries id 1 only when the id was read before the fault.
        bool answered = true;
    };
    const std::vector<Case> cases = {
        {"the deepest admitted", call_with_args("[[[]]]"), nullptr},
        {"one level past", call_with_args("[[[[]]]]"), "invalid bridge message: nested too deep"},
        {"the most keys admitted", call_with_args(R"({"a":{"b":0,"c":0}})"), nullptr},
        {"one key past", call_with_args(R"({"a":{"b":0,"c":0,"d":0}})"),
         "invalid bridge message: too many keys"},
        {"the most values admitted", call_with_args("[0,0,0,0,{},[]]"), nullptr},
        {"one value past", call_with_args("[0,0,0,0,{},[],0]"),
         "invalid bridge message: too many values"},
        {"containers count as values", call_with_args("[[],[],[],[],[],[],[]]"),
         "invalid bridge message: too many values"},
        {"past a limit before the id", R"({"args":[[[[]]]],"id":1,"cmd":"cmd_x"})",
         "invalid bridge message: nested too deep", false},
        {"an id that is an object is no id", R"({"id":{"a":[[[]]]},"cmd":"cmd_x"})",
         "invalid bridge message: nested too deep", false},
    };
    for (const Case& c : cases) {
        const auto call = parse_call(c.text, limits);
        if (!c.error) {
            EXPECT_TRUE(call) << c.name << ": " << call.error().text;
            continue;
        }
        ASSERT_FALSE(call) << c.name;
        EXPECT_EQ(call.error().text, c.error) << c.name;
        // An id that comes after the fault is not answered, and neither is an id that is an object
        // instead of a number.
        if (c.answered) {
            EXPECT_EQ(call.error().id, Json(1)) << c.name;
        } else {
            EXPECT_FALSE(call.error().id) << c.name;
        }
    }
}

TEST(ParseCall, AMillionEmptyObjectsAreRefusedAsTooManyValues) {
    // The refusal still carries id 9 because the id precedes args in the text.
    const auto call = parse_call(call_with_args(empty_objects(1'000'000), "9"));
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().text, "invalid bridge message: too many values");
    EXPECT_EQ(call.error().id, Json(9));
    // The call, its id, its name and the array use four values, so MAX_CALL_VALUES - 4 objects
    // land exactly on the limit.
    EXPECT_TRUE(parse_call(call_with_args(empty_objects(MAX_CALL_VALUES - 4))))
        << "the largest call admitted: the call, its id, name and array, and the objects";
}

} // namespace
} // namespace halvoro::shell
