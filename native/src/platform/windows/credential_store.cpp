/*
 * Keeps secrets in the Windows Credential Manager as generic credentials. The store's open only
 * checks and converts the names and touches nothing stored. Each entry then writes, reads and
 * deletes its credential by target name, and the secret is converted from UTF-8 to UTF-16 on the
 * way in and back on the way out.
 */
#include "platform/credential_store.hpp"

#include "build_settings.hpp"
#include "platform/windows/wide.hpp"

#include <cstring>
#include <windows.h>

// Needs the types of windows.h before it.
#include <wincred.h>

namespace halvoro::platform {
namespace {

// The store's own limits on the entry's names.
constexpr std::size_t TARGET_NAME_LIMIT = 32767;
// Both limits count UTF-16 code units of the widened names, not UTF-8 bytes.
constexpr std::size_t USER_NAME_LIMIT = 513;

constexpr std::string_view CLIENT_COMMENT = "Halvoro credential store v" HALVORO_VERSION;

// Reads GetLastError at once, before any other call can change it.
Status last_store_error() {
    return fail(credential_error_text(::GetLastError()));
}

// A generic credential found by its target name "{account}.{service}" and the type alone.
class WindowsCredentialEntry final : public CredentialEntry {
public:
    WindowsCredentialEntry(std::wstring target, std::wstring user)
        : target_(std::move(target)), user_(std::move(user)) {}

    Status set_secret(std::string_view secret) override {
        // Checked before the store is called, so an overlong secret leaves the old one.
        if (auto size = check_secret_size(secret); !size) {
            return size;
        }
        std::wstring blob = win::widen(secret);
        std::wstring comment = win::widen(CLIENT_COMMENT);
        std::wstring alias;
        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target_.data();
        credential.Comment = comment.data();
        // UTF-16LE without a terminating zero.
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = alias.data();
        credential.UserName = user_.data();
        // CredWriteW replaces an existing credential of the same target name and type.
        if (!::CredWriteW(&credential, 0)) {
            return last_store_error();
        }
        return ok();
    }

    Result<std::string> get_secret() override {
        PCREDENTIALW credential = nullptr;
        if (!::CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            return fail(credential_error_text(::GetLastError()));
        }
        const DWORD size = credential->CredentialBlobSize;
        std::wstring text;
        // An odd byte count cannot be UTF-16, so the text is left empty and rejected after the
        // credential is freed.
        if (size % 2 == 0) {
            text.resize(size / 2);
            if (size > 0) {
                std::memcpy(text.data(), credential->CredentialBlob, size);
            }
        }
        ::CredFree(credential);
        // The check comes after CredFree so that the credential is freed on every path.
        if (size % 2 != 0 || !win::is_valid_utf16(text)) {
            return fail(std::string("Secret in secure storage is not valid UTF-16"));
        }
        return win::narrow(text);
    }

    Status delete_entry() override {
        if (!::CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
            return last_store_error();
        }
        return ok();
    }

private:
    std::wstring target_;
    std::wstring user_;
};

class WindowsCredentialStore final : public CredentialStore {
public:
    Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                  std::string_view account) override {
        // An account acct and a service svc give the target acct.svc, and the account alone
        // becomes the user name.
        std::wstring target = win::widen(std::string(account) + "." + std::string(service));
        std::wstring user = win::widen(account);
        if (target.size() > TARGET_NAME_LIMIT) {
            return fail(halvoro::fill("Attribute '{}' is longer than platform limit of {} chars",
                                      "target", TARGET_NAME_LIMIT));
        }
        if (user.size() > USER_NAME_LIMIT) {
            return fail(halvoro::fill("Attribute '{}' is longer than platform limit of {} chars",
                                      "user", USER_NAME_LIMIT));
        }
        // Nothing is read or written yet, so a missing credential shows up only at get_secret or
        // delete_entry.
        return std::make_unique<WindowsCredentialEntry>(std::move(target), std::move(user));
    }
};

} // namespace

// Each call gives a new store; the stores hold no state, so all of them see the same credentials.
std::shared_ptr<CredentialStore> system_credential_store() {
    return std::make_shared<WindowsCredentialStore>();
}

} // namespace halvoro::platform
