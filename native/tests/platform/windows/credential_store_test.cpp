// The properties of the entry as the Credential Manager keeps it.

#include "platform/credential_store.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <windows.h>

// Needs the types of windows.h before it.
#include <wincred.h>

namespace halvoro::platform {
namespace {

// The program's own service name, made the test's, and its session account.
constexpr std::string_view SERVICE = "com.halvoro.app.test.properties";
// The account name also forms the front of the entry's target name, built below as the account, a
// dot and then the service.
constexpr std::string_view ACCOUNT = "session";

// Turns a Status into text, so that a failing ASSERT_EQ prints the store's error message and not
// only a boolean mismatch.
std::string describe(const Status& status) {
    return status ? "ok" : "error: " + status.error();
}

TEST(WindowsCredentialEntry, IsAGenericCredentialHoldingUtf16WithoutTerminator) {
    const std::string service(SERVICE);
    auto store = system_credential_store();
    auto entry = store->open(service, ACCOUNT);
    ASSERT_TRUE(entry.has_value());
    const std::string secret = "{\"cookie\":\"ñ😀\"}";
    ASSERT_EQ(describe((*entry)->set_secret(secret)), "ok");

    // The entry is written through the program's store and read back here through the system API.
    // Its target is the account, a dot and the service, widened byte by byte, which works because
    // the name is ASCII. This gives "session.com.halvoro.app.test.properties".
    const std::wstring target = L"session." + std::wstring(service.begin(), service.end());
    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) << ::GetLastError();
    EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(credential->Flags, 0u);
    EXPECT_EQ(credential->AttributeCount, 0u);
    ASSERT_NE(credential->UserName, nullptr);
    EXPECT_EQ(std::wstring(credential->UserName), L"session");
    ASSERT_NE(credential->Comment, nullptr);
    // rfind from position 0 can only match at the start, so this checks that the comment begins
    // with that prefix, whatever follows it.
    EXPECT_EQ(std::wstring(credential->Comment).rfind(L"Halvoro credential store v", 0), 0u);
    const std::wstring expected = L"{\"cookie\":\"\u00f1\U0001F600\"}";
    // The secret is stored as UTF-16 with no terminator, at two bytes per code unit. The emoji
    // takes two code units as a surrogate pair, and ñ takes one.
    ASSERT_EQ(credential->CredentialBlobSize, expected.size() * 2);
    EXPECT_EQ(std::memcmp(credential->CredentialBlob, expected.data(), expected.size() * 2), 0);
    ::CredFree(credential);
    EXPECT_EQ(describe((*entry)->delete_entry()), "ok");
}

} // namespace
} // namespace halvoro::platform
