#pragma once

#include "common/result.hpp"
#include "platform/credential_store.hpp"
#include "state/user.hpp"

#include <optional>
#include <string>

namespace halvoro::state {

// The stored session in the credential store (service "com.halvoro.app", account "session").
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
