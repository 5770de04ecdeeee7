#pragma once

#include <string>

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

} // namespace halvoro::state
