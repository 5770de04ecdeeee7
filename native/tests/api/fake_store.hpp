#pragma once

#include "platform/credential_store.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace halvoro::testing {

// The credential store in memory: one secret per service and account. Writes can be
// refused, and a test can look at the world (or hold the caller) at the moment of each write,
// just after it, and at each delete.
class FakeCredentialStore final : public platform::CredentialStore {
public:
    std::map<std::string, std::string> secrets;
    std::optional<std::string> refuse_writes; // the store's error text
    std::function<void()> on_write;
    std::function<void()> on_written; // after a write the store took
    std::function<void()> on_delete;

    Result<std::unique_ptr<platform::CredentialEntry>> open(std::string_view service,
                                                            std::string_view account) override {
        return std::make_unique<Entry>(*this, std::string(service) + "/" + std::string(account));
    }

private:
    class Entry final : public platform::CredentialEntry {
    public:
        Entry(FakeCredentialStore& store, std::string key) : store_(store), key_(std::move(key)) {}
        Status set_secret(std::string_view secret) override {
            if (store_.on_write) {
                store_.on_write();
            }
            if (store_.refuse_writes) {
                return fail(*store_.refuse_writes);
            }
            store_.secrets[key_] = std::string(secret);
            if (store_.on_written) {
                store_.on_written();
            }
            return ok();
        }
        Result<std::string> get_secret() override {
            const auto it = store_.secrets.find(key_);
            if (it == store_.secrets.end()) {
                return fail("No matching entry found in secure storage");
            }
            return it->second;
        }
        Status delete_entry() override {
            if (store_.on_delete) {
                store_.on_delete();
            }
            if (store_.secrets.erase(key_) == 0) {
                return fail("No matching entry found in secure storage");
            }
            return ok();
        }

    private:
        FakeCredentialStore& store_;
        std::string key_;
    };
};

} // namespace halvoro::testing
