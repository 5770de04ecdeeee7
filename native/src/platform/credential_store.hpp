#pragma once

#include "common/format.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace halvoro::platform {

// One entry of the system's credential store (Windows Credential Manager; the desktop's
// Secret Service on Linux). Failures are the store's error texts.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    // Replaces the secret; the text is UTF-8 (stored as UTF-16LE on Windows).
    virtual Status set_secret(std::string_view secret) = 0;
    // The secret as text; a stored secret that is not a valid encoding (an odd number of
    // bytes on Windows) is a failure, like a missing entry.
    virtual Result<std::string> get_secret() = 0;
    virtual Status delete_entry() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Opening touches nothing in the store.
    virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                          std::string_view account) = 0;
};

std::shared_ptr<CredentialStore> system_credential_store();

// Bytes of secret a Windows credential may hold. MinGW-w64's wincred.h says 512 for
// CRED_MAX_CREDENTIAL_BLOB_SIZE; Windows itself allows five times that.
inline constexpr std::size_t CREDENTIAL_SECRET_LIMIT = 2560;

inline constexpr std::string_view ERROR_TEXT_NO_ENTRY = "No matching entry found in secure storage";

// Fails with the store's length text when the UTF-8 text, encoded as UTF-16, would exceed
// the limit. Both builds check it, so an overlong secret fails the same way everywhere.
inline Status check_secret_size(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1; // four-byte sequences need a surrogate pair
        }
    }
    if (units * 2 > CREDENTIAL_SECRET_LIMIT) {
        return fail(fill("Attribute '{}' is longer than platform limit of {} chars",
                         "password encoded as UTF-16", CREDENTIAL_SECRET_LIMIT));
    }
    return ok();
}

// The store's text for an error code of the Windows Credential Manager.
inline std::string credential_error_text(unsigned long code) {
    switch (code) {
    case 1312:
        return fill("Couldn't access platform secure storage: {}",
                    "Windows ERROR_NO_SUCH_LOGON_SESSION");
    case 1168:
        return std::string(ERROR_TEXT_NO_ENTRY);
    case 87:
        return fill("Platform secure storage failure: {}", "Windows ERROR_INVALID_PARAMETER");
    case 1004:
        return fill("Platform secure storage failure: {}", "Windows ERROR_INVALID_FLAGS");
    case 2202:
        return fill("Platform secure storage failure: {}", "Windows ERROR_BAD_USERNAME");
    default:
        return fill("Platform secure storage failure: {}", fill("Windows error code {}", code));
    }
}

} // namespace halvoro::platform
