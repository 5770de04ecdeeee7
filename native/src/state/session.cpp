#include "state/session.hpp"

namespace halvoro::state {

Status save_session(platform::CredentialStore& store, const UserInfo& user,
                    const std::string& cookie) {
    const std::string secret = serialize_stored_session(StoredSession{user, cookie});
    // Before any store call, so an overlong session leaves the stored one as it was.
    HALVORO_TRY(platform::check_secret_size(secret));
    auto entry = store.open(SESSION_SERVICE, SESSION_ACCOUNT);
    if (!entry) {
        return fail(entry.error());
    }
    return (*entry)->set_secret(secret);
}

std::optional<StoredSession> load_session(platform::CredentialStore& store) {
    auto entry = store.open(SESSION_SERVICE, SESSION_ACCOUNT);
    if (!entry) {
        return std::nullopt;
    }
    const auto secret = (*entry)->get_secret();
    if (!secret) {
        return std::nullopt;
    }
    // A malformed entry stays in the store until a sign-in overwrites it or a sign-out
    // deletes it.
    auto session = parse_stored_session(*secret);
    if (!session) {
        return std::nullopt;
    }
    return std::move(*session);
}

void clear_session(platform::CredentialStore& store) {
    if (auto entry = store.open(SESSION_SERVICE, SESSION_ACCOUNT)) {
        (void)(*entry)->delete_entry();
    }
}

} // namespace halvoro::state
