/*
 * Implements the credential store over libsecret's synchronous Secret Service calls. An entry is
 * identified by a schema with the two string attributes service and account. An entry object holds
 * only those strings and a label, and each of set, get and delete is one libsecret call made with
 * them. Any GError becomes the store's error text through store_error, which also frees it.
 */
#include "platform/credential_store.hpp"

#include "common/text.hpp"

#include <libsecret/secret.h>

namespace halvoro::platform {
namespace {

// Entries are found by the two attributes; the collection is the default (login) keyring.
const SecretSchema* halvoro_schema() {
    // Built once, on first use, by a static initialiser; libsecret reads attributes up to the one
    // with a null name, so attributes[2] ends the list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.halvoro.app.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Takes ownership of the error: its message is copied before g_error_free, so callers must not use
// the error afterwards.
std::unexpected<std::string> store_error(GError* error) {
    // D-Bus failures mean no Secret Service could be reached (no session bus, no keyring).
    const bool no_access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
    std::string text =
        halvoro::fill(no_access ? "Couldn't access platform secure storage: {}"
                                : "Platform secure storage failure: {}",
                      std::string(error->message != nullptr ? error->message : "unknown error"));
    g_error_free(error);
    return fail(std::move(text));
}

class SecretServiceEntry final : public CredentialEntry {
public:
    SecretServiceEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)),
          label_(account_ + "." + service_) {}

    Status set_secret(std::string_view secret) override {
        // Checked before anything reaches the store, so an overlong secret fails with the same
        // text as on Windows.
        if (auto size = check_secret_size(secret); !size) {
            return size;
        }
        const std::string text(secret);
        GError* error = nullptr;
        // The variadic attribute list is name/value pairs ended by nullptr; the same pairs find
        // the item again in get_secret and delete_entry.
        secret_password_store_sync(halvoro_schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(),
                                   text.c_str(), nullptr, &error, "service", service_.c_str(),
                                   "account", account_.c_str(), nullptr);
        if (error != nullptr) {
            return store_error(error);
        }
        return ok();
    }

    Result<std::string> get_secret() override {
        GError* error = nullptr;
        gchar* found =
            secret_password_lookup_sync(halvoro_schema(), nullptr, &error, "service",
                                        service_.c_str(), "account", account_.c_str(), nullptr);
        // A null result with no error means no item matched; only a set error is a store failure.
        if (error != nullptr) {
            return store_error(error);
        }
        // A secret that is not UTF-8 text reads as none as well.
        if (found == nullptr) {
            return fail(std::string(ERROR_TEXT_NO_ENTRY));
        }
        std::string text(found);
        // The lookup result is copied into text first, then released with libsecret's own free
        // function.
        secret_password_free(found);
        if (!is_valid_utf8(text)) {
            return fail(std::string("Secret in secure storage is not valid UTF-8"));
        }
        return text;
    }

    Status delete_entry() override {
        GError* error = nullptr;
        // removed is false when no item matched, which is reported with the same text as a missing
        // entry on lookup.
        const gboolean removed =
            secret_password_clear_sync(halvoro_schema(), nullptr, &error, "service",
                                       service_.c_str(), "account", account_.c_str(), nullptr);
        if (error != nullptr) {
            return store_error(error);
        }
        if (!removed) {
            return fail(std::string(ERROR_TEXT_NO_ENTRY));
        }
        return ok();
    }

private:
    std::string service_;
    std::string account_;
    std::string label_;
};

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                  std::string_view account) override {
        // Only the names are stored; no D-Bus call happens until a secret is read, written or
        // deleted.
        return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
    }
};

} // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
    return std::make_shared<SecretServiceStore>();
}

} // namespace halvoro::platform
