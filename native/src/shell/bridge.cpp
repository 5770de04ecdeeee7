/*
 * Parses, encodes and checks bridge messages. parse_call drives the JSON library's SAX interface
 * with CallReader, which builds the call's value itself while counting depth, keys and values,
 * stops at the first limit passed, and remembers a numeric top-level id met before that point so
 * the refusal can still be answered. parse_call then checks the id, the cmd and either Base64
 * bytes or args. The encoders write calls, replies and channel messages with bad UTF-8 replaced
 * rather than thrown on, and grant_admits matches capabilities against permission sets for a
 * built-in command.
 */
#include "shell/bridge.hpp"

#include "common/format.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace halvoro::shell {
namespace {

constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the call's value as the library's own reader does, counting as it reads and stopping
// at the first limit passed. Not the library's parse with a callback: that one looks through
// the parent container after every object it ends, so a call of many small objects would take
// time in the square of their number.
class CallReader {
public:
    using Value = CallJson;

    // Keeps a reference to the limits, so they must outlive the reader.
    explicit CallReader(const CallLimits& limits) : limits_(limits) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool b) { return scalar(b); }
    bool number_integer(Value::number_integer_t n) { return scalar(n); }
    bool number_unsigned(Value::number_unsigned_t n) { return scalar(n); }
    bool number_float(Value::number_float_t n, const Value::string_t&) { return scalar(n); }
    bool string(Value::string_t& s) { return scalar(std::move(s)); }
    bool binary(Value::binary_t&) { return false; } // only the binary formats have these

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Counts every key, repeated ones included, before it is placed.
    bool key(Value::string_t& name) {
        if (++keys_ > limits_.keys) {
            return refuse("too many keys");
        }
        // open_ holds only the message object at the top level, so this marks the value that
        // follows as a candidate early id.
        id_next_ = open_.size() == 1 && name == "id";
        // Creates or finds the member for this key in the innermost object; place writes the
        // coming value there.
        slot_ = &(*open_.back())[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Value::exception&) {
        return false; // not JSON: nobody to answer, whatever was read
    }

    Value& message() { return message_; }
    // Set when a limit ended the parse.
    const char* refused() const { return refused_; }
    const std::optional<Json>& early_id() const { return early_id_; }

private:
    // Counts the value, keeps it as the early id when it is a number directly under the top-level
    // "id", then places it; the exchange clears the mark so later values are not taken for the id.
    template <class T> bool scalar(T&& value) {
        if (!counted()) {
            return false;
        }
        Value placed(std::forward<T>(value));
        if (std::exchange(id_next_, false) && placed.is_number()) {
            early_id_ = Json(placed);
        }
        place(std::move(placed));
        return true;
    }

    // Depth is checked before counting: with a limit of 64, where the message object is the first,
    // the 64th nested container opens and the 65th is refused.
    bool open(Value&& container) {
        if (open_.size() >= static_cast<std::size_t>(limits_.depth)) {
            return refuse("nested too deep");
        }
        if (!counted()) {
            return false;
        }
        // A container under "id" is not an id, so the mark is cleared.
        id_next_ = false;
        // The placed container's address becomes the innermost open one, so its children go into
        // it.
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    // Containers and scalars count alike; once past the limit, e.g. at the 100,001st value, refuse
    // records why and returns false, which ends the parse.
    bool counted() { return ++values_ <= limits_.values || refuse("too many values"); }

    bool refuse(const char* why) {
        refused_ = why;
        return false;
    }

    // A container's children are placed only while it is the innermost open one, so the
    // pointers to the open containers stay valid.
    Value* place(Value&& value) {
        // The outermost value becomes the message itself.
        if (open_.empty()) {
            message_ = std::move(value);
            return &message_;
        }
        Value& inner = *open_.back();
        // Array children are appended, and the new last element is the child's address.
        if (inner.is_array()) {
            inner.push_back(std::move(value));
            return &inner.back();
        }
        *slot_ = std::move(value); // a repeated key keeps its last value
        return slot_;
    }

    const CallLimits& limits_;
    Value message_;
    std::vector<Value*> open_;
    Value* slot_ = nullptr; // the value of the key just read
    std::size_t keys_ = 0;
    std::size_t values_ = 0;
    bool id_next_ = false;
    std::optional<Json> early_id_;
    // Points at a string literal, so the reason stays valid after the reader is gone.
    const char* refused_ = nullptr;
};

} // namespace

// Turns every failure into a BadCall: a syntax error, a message that is not an object or one with
// no numeric id carries no id, while later faults are answered under the id found.
std::expected<BridgeCall, BadCall> parse_call(std::string_view text, const CallLimits& limits) {
    CallReader reader(limits);
    if (!CallJson::sax_parse(text.data(), text.data() + text.size(), &reader)) {
        // A limit refusal answers the id read before the limit, if any; a plain syntax error
        // answers none.
        if (reader.refused()) {
            return std::unexpected(
                BadCall{reader.early_id(), fill("{}: {}", BAD_CALL, reader.refused())});
        }
        return std::unexpected(BadCall{std::nullopt, std::string(BAD_CALL)});
    }
    CallJson& message = reader.message();
    if (!message.is_object()) {
        return std::unexpected(BadCall{std::nullopt, std::string(BAD_CALL)});
    }
    const auto id = message.find("id");
    // An id that is not a number, such as a string, leaves the call unanswerable.
    if (id == message.end() || !id->is_number()) {
        return std::unexpected(BadCall{std::nullopt, std::string(BAD_CALL)});
    }
    // Copies the id into Json, the reply's type; the payload starts as an empty object, which
    // stands when neither bytes nor args is present or args is null.
    BridgeCall call{Json(*id), {}, CallJson::object()};
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        return std::unexpected(BadCall{call.id, fill("{}: no command name", BAD_CALL)});
    }
    // Moves the command name out of the parsed message, which is not read for it again.
    call.cmd = std::move(cmd->get_ref<std::string&>());
    // bytes wins over args when both are present; a bytes value that is not a string, or not
    // Base64, is refused under the call's id.
    if (const auto bytes = message.find("bytes"); bytes != message.end()) {
        std::optional<std::string> data;
        if (bytes->is_string()) {
            data = decode_base64(bytes->get_ref<const std::string&>());
        }
        if (!data) {
            return std::unexpected(BadCall{call.id, fill("{}: bytes are not Base64", BAD_CALL)});
        }
        call.payload = RawBytes{std::move(*data)};
    } else if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
        call.payload = std::move(*args);
    }
    return call;
}

std::string encode_call(const BridgeCall& call) {
    CallJson message = CallJson::object();
    message["id"] = CallJson(call.id);
    message["cmd"] = call.cmd;
    if (const auto* bytes = std::get_if<RawBytes>(&call.payload)) {
        message["bytes"] = encode_base64(bytes->data);
    } else {
        message["args"] = std::get<CallJson>(call.payload);
    }
    // Compact output; invalid UTF-8 in a string becomes U+FFFD instead of making dump throw.
    return message.dump(-1, ' ', false, CallJson::error_handler_t::replace);
}

std::string encode_reply(const Json& id, bool ok, const Json& value) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = ok;
    // Success puts the value under "value", failure under "error".
    reply[ok ? "value" : "error"] = value;
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_channel_message(std::uint64_t channel, const Json& message) {
    Json out = Json::object();
    out["channel"] = channel;
    out["message"] = message;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> decode_base64(std::string_view text) {
    // Only padded Base64 passes: the length must be a multiple of 4, so "TWE=" gives "Ma" but
    // "TWE" is refused.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // '=' is accepted only in the last group's third or fourth place, and any letter after
            // it fails on pad, so "TW=E" and "T===" are both refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v[static_cast<std::size_t>(k)] = 0;
                continue;
            }
            const auto pos = BASE64_ALPHABET.find(c);
            if (pos == std::string_view::npos || pad > 0) {
                return std::nullopt;
            }
            v[static_cast<std::size_t>(k)] = static_cast<int>(pos);
        }
        // Four 6-bit values make 24 bits, three bytes, and each pad drops one trailing byte.
        const unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) |
                                (unsigned(v[2]) << 6) | unsigned(v[3]);
        out += static_cast<char>((triple >> 16) & 0xFF);
        if (pad < 2) {
            out += static_cast<char>((triple >> 8) & 0xFF);
        }
        if (pad < 1) {
            out += static_cast<char>(triple & 0xFF);
        }
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may hold 1 or 2 bytes, zero-filled to 24 bits.
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned triple = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            triple <<= 8;
            if (k < n) {
                triple |= static_cast<unsigned char>(bytes[i + k]);
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes give n + 1 letters and '=' for the rest, e.g. "M" gives "TQ==".
            out += k <= n ? BASE64_ALPHABET[(triple >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

// True when some capability usable here (a local_only one needs local) lists the window's label
// and names a permission set whose commands include cmd; a permission name with no matching set
// grants nothing.
bool grant_admits(const Context& context, std::string_view cmd, std::string_view label,
                  bool local) {
    for (const Capability& capability : context.capabilities) {
        if (capability.local_only && !local) {
            continue;
        }
        if (std::ranges::find(capability.windows, label) == capability.windows.end()) {
            continue;
        }
        for (const std::string& permission : capability.permissions) {
            for (const PermissionSet& set : context.permission_sets) {
                if (set.name == permission &&
                    std::ranges::find(set.commands, cmd) != set.commands.end()) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace halvoro::shell
