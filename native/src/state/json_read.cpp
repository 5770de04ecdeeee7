/*
 * Reads JSON more strictly than nlohmann-json alone and maps records onto their fields.
 * parse_json_strict rejects a leading byte-order mark itself and catches duplicate keys through a
 * parser callback. record_fields turns an object or an array into one pointer per declared field.
 * The read_field overloads then store each pointer's value, so a caller runs them in that order.
 */
#include "state/json_read.hpp"

#include "common/format.hpp"

#include <set>

namespace halvoro::state {

Result<Json> parse_json_strict(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail(std::string("expected value at line 1 column 1"));
    }
    // One key set per object still open, innermost last, so equal keys in different objects, as in
    // {"a":{"b":1},"b":2}, are no duplicate.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    const Json::parser_callback_t note_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::key:
            // Only the first duplicate is kept for the message. The callback still returns true,
            // so the whole text is parsed and a later syntax error is thrown instead.
            if (!open_objects.back().insert(parsed.get<std::string>()).second &&
                duplicate.empty()) {
                duplicate = parsed.get<std::string>();
            }
            break;
        case Json::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text, note_keys, true, false);
        if (!duplicate.empty()) {
            return fail(halvoro::fill("duplicate field `{}`", duplicate));
        }
        return value;
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
}

std::string write_json(const OrderedJson& value) {
    // Records hold UTF-8 text; should a byte be invalid, it becomes U+FFFD instead of failing.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<std::vector<const Json*>> record_fields(const Json& value, std::string_view record,
                                               std::span<const std::string_view> fields,
                                               std::size_t required) {
    std::vector<const Json*> found(fields.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (const auto it = value.find(std::string(fields[i])); it != value.end()) {
                found[i] = &*it;
            } else if (i < required) {
                return fail(halvoro::fill("missing field `{}`", fields[i]));
            }
        }
        return found;
    }
    if (value.is_array()) {
        // For the four settings fields with two required, arrays of two to four elements pass and
        // the missing tail stays nullptr; five elements give "invalid length 5, expected struct
        // Settings with 4 elements".
        if (value.size() < required || value.size() > fields.size()) {
            return fail(halvoro::fill("invalid length {}, expected {} with {} elements",
                                      value.size(), record, fields.size()));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            found[i] = &value[i];
        }
        return found;
    }
    return fail(halvoro::fill("invalid type: {}, expected {}", value.type_name(), record));
}

Status read_field(const Json* value, bool& out) {
    if (value == nullptr) {
        return ok();
    }
    if (!value->is_boolean()) {
        return fail(halvoro::fill("invalid type: {}, expected a boolean", value->type_name()));
    }
    out = value->get<bool>();
    return ok();
}

Status read_field(const Json* value, std::string& out) {
    if (value == nullptr) {
        return ok();
    }
    if (!value->is_string()) {
        return fail(halvoro::fill("invalid type: {}, expected a string", value->type_name()));
    }
    out = value->get<std::string>();
    return ok();
}

} // namespace halvoro::state
