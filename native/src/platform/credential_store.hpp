#pragma once

#include "common/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace halvoro::platform {

// One entry of the system's credential store (Windows Credential Manager; the desktop's
// Secret Service on Linux). Failures are the store's error texts.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    virtual Status set_secret(std::string_view secret) = 0;
    // The secret as stored: raw bytes (UTF-16LE on Windows), so callers can refuse odd lengths.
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

} // namespace halvoro::platform
