#pragma once

// Readable failure messages for the records and results of the state tests.

#include "common/result.hpp"
#include "state/settings.hpp"
#include "state/user.hpp"

#include <ostream>
#include <string>

namespace halvoro::state {

inline void PrintTo(const Settings& settings, std::ostream* os) {
    *os << serialize_settings(settings);
}
inline void PrintTo(const UserInfo& user, std::ostream* os) {
    *os << serialize_user_info(user);
}
inline void PrintTo(const StoredSession& session, std::ostream* os) {
    *os << serialize_stored_session(session);
}

// "ok" or "error: <text>", so EXPECT_EQ shows what came back.
inline std::string describe(const Status& status) {
    return status ? "ok" : "error: " + status.error();
}
inline std::string describe(const Result<std::string>& result) {
    return result ? "value: " + *result : "error: " + result.error();
}

} // namespace halvoro::state
