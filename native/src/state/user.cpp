/*
 * Converts user records and stored sessions between their structs and JSON text. Writing builds
 * ordered objects, the session nesting the user object under "user", and goes through write_json.
 * Reading goes through parse_json_strict, then record_fields, then read_field for each field, so a
 * session's user is checked by the same rules as a user on its own.
 */
#include "state/user.hpp"

#include "state/json_read.hpp"

#include <array>

namespace halvoro::state {
namespace {

constexpr std::array<std::string_view, 3> USER_INFO_FIELDS{"id", "username", "role"};
constexpr std::array<std::string_view, 2> STORED_SESSION_FIELDS{"user", "cookie"};

OrderedJson stored_session_to_json(const StoredSession& session) {
    OrderedJson out = OrderedJson::object();
    out["user"] = user_info_to_json(session.user);
    out["cookie"] = session.cookie;
    return out;
}

Result<StoredSession> stored_session_from_json(const Json& value) {
    auto fields = record_fields(value, "struct StoredSession", STORED_SESSION_FIELDS, 2);
    if (!fields) {
        return fail(fields.error());
    }
    // Both fields are required, so record_fields yields no nullptr here in either the object or
    // the array form.
    auto user = user_info_from_json(*(*fields)[0]);
    if (!user) {
        return fail(user.error());
    }
    StoredSession session{std::move(*user), {}};
    HALVORO_TRY(read_field((*fields)[1], session.cookie));
    return session;
}

} // namespace

OrderedJson user_info_to_json(const UserInfo& user) {
    OrderedJson out = OrderedJson::object();
    out["id"] = user.id;
    out["username"] = user.username;
    out["role"] = user.role;
    return out;
}

std::string serialize_user_info(const UserInfo& user) {
    return write_json(user_info_to_json(user));
}

std::string serialize_stored_session(const StoredSession& session) {
    return write_json(stored_session_to_json(session));
}

Result<UserInfo> user_info_from_json(const Json& value) {
    auto fields = record_fields(value, "struct UserInfo", USER_INFO_FIELDS, 3);
    if (!fields) {
        return fail(fields.error());
    }
    UserInfo user;
    // All three reads run before the loop, which returns the first failure in field order; since
    // every field is required, none is left absent.
    for (const Status& read :
         {read_field((*fields)[0], user.id), read_field((*fields)[1], user.username),
          read_field((*fields)[2], user.role)}) {
        HALVORO_TRY(read);
    }
    return user;
}

Result<UserInfo> parse_user_info(std::string_view text) {
    const auto value = parse_json_strict(text);
    if (!value) {
        return fail(value.error());
    }
    return user_info_from_json(*value);
}

Result<StoredSession> parse_stored_session(std::string_view text) {
    const auto value = parse_json_strict(text);
    if (!value) {
        return fail(value.error());
    }
    return stored_session_from_json(*value);
}

} // namespace halvoro::state
