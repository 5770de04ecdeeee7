#pragma once

#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace halvoro::state {

// The signed-in user as the service describes it; field order is the JSON key order.
struct UserInfo {
    std::string id;
    std::string username;
    std::string role;

    bool operator==(const UserInfo&) const = default;
};

// What survives a restart in the credential store: the user and the session cookie text.
struct StoredSession {
    UserInfo user;
    std::string cookie;

    bool operator==(const StoredSession&) const = default;
};

// Keys in declaration order: the reply of the commands that answer with a user, and a part
// of the stored session; compact as text.
nlohmann::ordered_json user_info_to_json(const UserInfo& user);
std::string serialize_user_info(const UserInfo& user);
std::string serialize_stored_session(const StoredSession& session);

// Object or array form, every field required, all strings; the same rules for a service
// reply and for the stored session.
Result<UserInfo> parse_user_info(std::string_view text);
Result<UserInfo> user_info_from_json(const nlohmann::json& value);
Result<StoredSession> parse_stored_session(std::string_view text);

} // namespace halvoro::state
