#include "shell/bridge.hpp"

#include "common/format.hpp"

#include <algorithm>
#include <array>

namespace halvoro::shell {
namespace {

struct PastTheLimits {
    const char* why;
};

constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::expected<BridgeCall, BadCall> parse_call(std::string_view text) {
    std::size_t keys = 0;
    std::optional<Json> early_id; // the call's id, once read: a refusal can still answer it
    bool id_next = false;
    // Ends the parse the moment a limit is passed, so the rest is never read.
    const CallJson::parser_callback_t within_limits = [&](int depth, CallJson::parse_event_t event,
                                                          CallJson& parsed) {
        switch (event) {
        case CallJson::parse_event_t::object_start:
        case CallJson::parse_event_t::array_start:
            // `depth` counts the containers around this one.
            if (depth >= MAX_CALL_DEPTH) {
                throw PastTheLimits{"nested too deep"};
            }
            break;
        case CallJson::parse_event_t::key:
            if (++keys > MAX_CALL_KEYS) {
                throw PastTheLimits{"too many keys"};
            }
            id_next = depth == 1 && parsed.get_ref<const std::string&>() == "id";
            break;
        case CallJson::parse_event_t::value:
            if (id_next && depth == 1 && parsed.is_number()) {
                early_id = Json(parsed);
            }
            id_next = false;
            break;
        default:
            break;
        }
        return true;
    };
    CallJson message;
    try {
        message = CallJson::parse(text.data(), text.data() + text.size(), within_limits, false);
    } catch (const PastTheLimits& past) {
        return std::unexpected(BadCall{early_id, fill("{}: {}", BAD_CALL, past.why)});
    }
    if (!message.is_object()) {
        return std::unexpected(BadCall{std::nullopt, std::string(BAD_CALL)});
    }
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number()) {
        return std::unexpected(BadCall{std::nullopt, std::string(BAD_CALL)});
    }
    BridgeCall call{Json(*id), {}, CallJson::object()};
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        return std::unexpected(BadCall{call.id, fill("{}: no command name", BAD_CALL)});
    }
    call.cmd = std::move(cmd->get_ref<std::string&>());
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
    return message.dump(-1, ' ', false, CallJson::error_handler_t::replace);
}

std::string encode_reply(const Json& id, bool ok, const Json& value) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = ok;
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
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned triple = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            triple <<= 8;
            if (k < n) {
                triple |= static_cast<unsigned char>(bytes[i + k]);
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? BASE64_ALPHABET[(triple >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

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
