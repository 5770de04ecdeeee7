/*
 * Reaches the system's Secret Service through libsecret for the Linux tests. One call tells
 * whether a session bus is there to test against. The other writes an entry's bytes straight into
 * the default collection under the store's schema, so a test can plant a secret the facility would
 * not write itself.
 */
#include "platform/real_store.hpp"

#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace halvoro::testing {

std::string real_store_unavailable() {
    if (!platform::env_var("DBUS_SESSION_BUS_ADDRESS")) {
        return "DBUS_SESSION_BUS_ADDRESS is unset: no Secret Service to test against "
               "(scripts/test starts a private one)";
    }
    return "";
}

void store_raw_secret(std::string_view service, std::string_view account, std::string_view bytes) {
    // The store's layout: this schema name and these two attributes.
    SecretSchema schema{};
    schema.name = "com.halvoro.app.Credential";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list that libsecret reads.
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    // Owned copies are made because a string_view need not end in a NUL, and the attribute values
    // are passed as C strings.
    const std::string s(service);
    const std::string a(account);
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    GError* error = nullptr;
    // The attribute pairs end with a null. If the store fails, error is set and the calling test
    // fails.
    secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "test entry", value,
                                      nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                      nullptr);
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr) << error->message;
}

} // namespace halvoro::testing
