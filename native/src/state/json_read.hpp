#pragma once

// The strict reading rules shared by every record the native side reads (settings file,
// stored session, service replies), on top of nlohmann-json, which on its own skips a
// byte-order mark and keeps the last of two equal keys.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvoro::state {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One JSON value with blanks (space, tab, line feed, carriage return) around it and
// nothing else: no byte-order mark, no trailing text, no key twice in one object.
Result<Json> parse_json_strict(std::string_view text);

// Compact text, keys in the order the value holds them; the writer escapes only what
// JSON requires (\b \t \n \f \r, other controls as \u00xx), everything else as it is.
std::string write_json(const OrderedJson& value);

// The fields of a record given as an object (keys in any order, other keys skipped) or
// as an array of its values in declaration order. `fields` is the declaration order;
// the first `required` must be present, and an array may leave out only the rest. An
// absent optional field is nullptr. `record` names the record in the error texts
// ("struct Settings").
Result<std::vector<const Json*>> record_fields(const Json& value, std::string_view record,
                                               std::span<const std::string_view> fields,
                                               std::size_t required);

// Stores the field's value in `out`, leaving it untouched when the field is absent;
// a value of another JSON type is a failure.
Status read_field(const Json* value, bool& out);
Status read_field(const Json* value, std::string& out);

} // namespace halvoro::state
