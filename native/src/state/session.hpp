#pragma once

#include "common/result.hpp"
#include "platform/credential_store.hpp"
#include "state/user.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace halvoro::state {

// The entry's names: the application identifier and the account.
inline constexpr std::string_view SESSION_SERVICE = "com.halvoro.app";
inline constexpr std::string_view SESSION_ACCOUNT = "session";

// The stored session in the credential store.
// Run on task threads (save, clear) or during setup (load), never under the state lock.

// Replaces any stored session; fails with the store's text, leaving the old one when the
// session is too long for the store.
Status save_session(platform::CredentialStore& store, const UserInfo& user,
                    const std::string& cookie);

// The stored session, or none on any failure; a malformed entry is left in place.
std::optional<StoredSession> load_session(platform::CredentialStore& store);

// Deletes the stored session; every failure is ignored.
void clear_session(platform::CredentialStore& store);

} // namespace halvoro::state
