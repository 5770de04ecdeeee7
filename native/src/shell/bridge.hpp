#pragma once

// The bridge's messages, the same in every transport:
//   call     {"id": n, "cmd": "name", "args": {...}}   or "bytes": "<base64>" in place of args
//   reply    {"id": n, "ok": true, "value": ...} | {"id": n, "ok": false, "error": ...}
//   channel  {"channel": n, "message": ...}

#include "common/result.hpp"
#include "shell/json.hpp"
#include "shell/origin.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::shell {

inline constexpr std::string_view NOT_ALLOWED_BY_ACL = "Command {} not allowed by ACL";
inline constexpr std::string_view COMMAND_NOT_FOUND = "Command {} not found";
// Every built-in command's name starts with this; the program's own never do.
inline constexpr std::string_view BUILTIN_PREFIX = "shell.";

// Far beyond any call of the page. A call past any of them is refused where the parse passes
// it, without reading on, before anything copies or reads the call; the refusal answers the id
// when the call named it before that point (the page writes it first). The parse's time and
// memory grow in proportion to the text it reads, so a refusal comes soon however long the call.
inline constexpr int MAX_CALL_DEPTH = 64; // nested arrays and objects, the call's own included
inline constexpr std::size_t MAX_CALL_KEYS = 10'000; // object keys at every depth
// Every value at every depth: the call's object, containers and scalars alike.
inline constexpr std::size_t MAX_CALL_VALUES = 100'000;
inline constexpr std::string_view BAD_CALL = "invalid bridge message";

struct CallLimits {
    int depth = MAX_CALL_DEPTH;
    std::size_t keys = MAX_CALL_KEYS;
    std::size_t values = MAX_CALL_VALUES;
};

struct BridgeCall {
    Json id; // echoed back in the reply as it came
    std::string cmd;
    Payload payload;
};

// A call whose id is missing or not a number cannot be answered and is a failure here;
// so is any other malformed call, whose failure text goes back under its id.
struct BadCall {
    std::optional<Json> id;
    std::string text;
};

// The one parse of a call, whichever desktop carried it (on the event-loop thread in the
// windows). Other limits are for measuring the parse.
std::expected<BridgeCall, BadCall> parse_call(std::string_view text, const CallLimits& limits = {});

std::string encode_call(const BridgeCall& call);
std::string encode_reply(const Json& id, bool ok, const Json& value);
std::string encode_channel_message(std::uint64_t channel, const Json& message);

// Standard Base64 with padding; none when the text is not Base64.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// Whether a capability of the context grants the built-in command to the window.
bool grant_admits(const Context& context, std::string_view cmd, std::string_view label, bool local);

} // namespace halvoro::shell
