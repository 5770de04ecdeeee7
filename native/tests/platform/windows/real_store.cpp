/*
 * Provides the Windows side of the real-store tests: the system store reports itself available,
 * and a raw secret can be written straight into the Credential Manager under the target name
 * "account.service".
 */
#include "platform/real_store.hpp"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

// Needs the types of windows.h before it.
#include <wincred.h>

namespace halvoro::testing {

std::string real_store_unavailable() {
    return "";
}

void store_raw_secret(std::string_view service, std::string_view account, std::string_view bytes) {
    // Names are ASCII here, so a plain widening will do.
    const std::string narrow_target = std::string(account) + "." + std::string(service);
    std::wstring target(narrow_target.begin(), narrow_target.end());
    std::wstring user(account.begin(), account.end());
    // The bytes are copied because CredentialBlob takes a non-const pointer. They are stored
    // exactly as given, with no conversion to UTF-16.
    std::string blob(bytes);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.UserName = user.data();
    // With flags 0, CredWriteW creates the generic credential or replaces one that has the same
    // target.
    ASSERT_TRUE(::CredWriteW(&credential, 0)) << "CredWriteW failed: " << ::GetLastError();
}

} // namespace halvoro::testing
