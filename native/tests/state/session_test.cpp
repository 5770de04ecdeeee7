/*
 * Tests save_session, load_session and clear_session against FakeStore, an in-memory
 * CredentialStore whose entries all write into one shared map keyed by service and account and
 * append every call to a log. Each test builds its own store, may seed the map under SESSION_KEY,
 * runs the session functions, and then checks the map, the call log and the returned Status or
 * session. Setting failing_code makes every entry call fail with credential_error_text for that
 * code, which shows both that load and clear absorb store failures and that save passes the text
 * on. The table-driven tests name each row with SCOPED_TRACE.
 */
#include "platform/credential_store.hpp"
#include "state/printers.hpp"
#include "state/session.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace halvoro::state {
namespace {

// A credential store in memory that records every call; it can fail every store call
// with a Credential Manager error code, as the Windows store reports them.
class FakeStore final : public platform::CredentialStore {
public:
    using Key = std::pair<std::string, std::string>;
    // Secrets by (service, account); tests seed and read this map directly to see exactly what
    // save wrote.
    std::map<Key, std::string> secrets;
    // One record per call, in order: "open <service> <account>" from the store, then "set", "get"
    // or "delete" from entries.
    std::vector<std::string> calls;
    // When set, each entry operation still logs itself but then fails with this code's text before
    // touching secrets.
    std::optional<unsigned long> failing_code;

    Result<std::unique_ptr<platform::CredentialEntry>> open(std::string_view service,
                                                            std::string_view account) override {
        calls.push_back("open " + std::string(service) + " " + std::string(account));
        // The entry holds a reference to this store, so it must not outlive it; opening itself
        // never fails.
        return std::make_unique<Entry>(*this, Key{service, account});
    }

private:
    class Entry final : public platform::CredentialEntry {
    public:
        Entry(FakeStore& store, Key key) : store_(store), key_(std::move(key)) {}
        Status set_secret(std::string_view secret) override {
            store_.calls.push_back("set");
            if (store_.failing_code) {
                return fail(platform::credential_error_text(*store_.failing_code));
            }
            // Overwrites any earlier secret under the same key.
            store_.secrets[key_] = std::string(secret);
            return ok();
        }
        Result<std::string> get_secret() override {
            store_.calls.push_back("get");
            if (store_.failing_code) {
                return fail(platform::credential_error_text(*store_.failing_code));
            }
            const auto it = store_.secrets.find(key_);
            if (it == store_.secrets.end()) {
                // An absent key gives the same no-entry text the real-store tests expect.
                return fail(std::string(platform::ERROR_TEXT_NO_ENTRY));
            }
            return it->second;
        }
        Status delete_entry() override {
            store_.calls.push_back("delete");
            if (store_.failing_code) {
                return fail(platform::credential_error_text(*store_.failing_code));
            }
            // erase returns the number removed, so 0 means nothing was stored and yields the
            // no-entry error.
            return store_.secrets.erase(key_) == 1
                       ? ok()
                       : fail(std::string(platform::ERROR_TEXT_NO_ENTRY));
        }

    private:
        FakeStore& store_;
        Key key_;
    };
};

// The service and account the session code must use; the first test also checks them through the
// open record.
const FakeStore::Key SESSION_KEY{"com.halvoro.app", "session"};

// Fixes the exact compact JSON: key order user then cookie, id, username, role; quote and
// backslash escaped; ñ kept as raw UTF-8; and exactly one open and one set.
TEST(Session, SaveWritesTheSessionJsonToTheAppEntryAndLoadReadsItBack) {
    FakeStore store;
    const UserInfo user{"7", "ana", "ADMIN"};
    const std::string cookie = R"(sid="a\b"; lang=ñ)";
    ASSERT_EQ(describe(save_session(store, user, cookie)), "ok");
    EXPECT_EQ(
        store.secrets[SESSION_KEY],
        R"({"user":{"id":"7","username":"ana","role":"ADMIN"},"cookie":"sid=\"a\\b\"; lang=ñ"})");
    EXPECT_EQ(store.calls, (std::vector<std::string>{"open com.halvoro.app session", "set"}));
    EXPECT_EQ(load_session(store), (StoredSession{user, cookie}));
}

// Load accepts any key order with unknown keys, a user array, and a [user, cookie] array; it
// rejects a missing key, a numeric id, trailing text and non-JSON; in every case the stored text
// is left as it was.
TEST(Session, LoadAcceptsTheReaderFormsAndLeavesAnEntryItCannotReadInPlace) {
    const StoredSession ana{{"7", "ana", "ADMIN"}, "sid=1"};
    const struct {
        const char* name;
        const char* stored;
        std::optional<StoredSession> expected;
    } cases[] = {
        {"keys in other orders plus an unknown key",
         R"({"cookie":"sid=1","user":{"role":"ADMIN","extra":[1],"username":"ana","id":"7"}})",
         ana},
        {"user as an array", R"({"user":["7","ana","ADMIN"],"cookie":"sid=1"})", ana},
        {"whole entry as an array", R"([["7","ana","ADMIN"],"sid=1"])", ana},
        {"empty cookie and fields are taken as they are",
         R"({"user":{"id":"","username":"","role":""},"cookie":""})",
         StoredSession{{"", "", ""}, ""}},
        {"missing cookie", R"({"user":{"id":"7","username":"ana","role":"ADMIN"}})", std::nullopt},
        {"number as the user's id",
         R"({"user":{"id":7,"username":"ana","role":"ADMIN"},"cookie":"c"})", std::nullopt},
        {"text after the object", R"({"user":["7","ana","ADMIN"],"cookie":"c"}x)", std::nullopt},
        {"not JSON", "sid=1", std::nullopt},
    };
    // A fresh store per row keeps secrets and call logs from carrying over between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        store.secrets[SESSION_KEY] = c.stored;
        EXPECT_EQ(load_session(store), c.expected);
        EXPECT_EQ(store.secrets[SESSION_KEY], c.stored) << "load must never change the entry";
    }
}

// A missing entry and a store whose every call fails both load as no session; clear still issues
// its delete and raises nothing even when that delete fails.
TEST(Session, NothingStoredOrAFailingStoreLoadsAsNoSessionAndClearIgnoresIt) {
    FakeStore empty;
    EXPECT_EQ(load_session(empty), std::nullopt);
    clear_session(empty);
    EXPECT_EQ(empty.calls.back(), "delete");

    FakeStore failing;
    failing.secrets[SESSION_KEY] = R"([["7","ana","ADMIN"],"sid=1"])";
    // Every entry call now fails, even though a valid session sits in the map.
    failing.failing_code = 1312;
    EXPECT_EQ(load_session(failing), std::nullopt);
    clear_session(failing);
}

TEST(Session, ClearDeletesTheStoredSession) {
    FakeStore store;
    ASSERT_EQ(describe(save_session(store, {"7", "ana", "ADMIN"}, "sid=1")), "ok");
    clear_session(store);
    // Nothing else was stored, so an empty map proves the delete hit the session's key.
    EXPECT_TRUE(store.secrets.empty());
}

// The JSON of a session with an empty cookie, to size cookies against the limit.
std::size_t base_units(const UserInfo& user) {
    // Byte length of the JSON with an empty cookie; for the plain-ASCII user below that equals its
    // UTF-16 unit count.
    return serialize_stored_session({user, ""}).size();
}

// Concatenates piece n times; builds cookies of two-byte letters for the length cases.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += piece;
    }
    return out;
}

TEST(Session, LengthLimitCountsUtf16UnitsAndRefusesBeforeTheStoreIsTouched) {
    const UserInfo user{"1", "u", "r"};
    // room is how many one-unit letters the cookie can take so the whole JSON is exactly 1280
    // UTF-16 units; with the compact form from the first test the base is 57, so room is 1223.
    const std::size_t room = 1280 - base_units(user);
    const std::string refused =
        "error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 "
        "chars";
    // "é" is two UTF-8 bytes but one unit, so room of them fits though the bytes are double; the
    // emoji is four bytes but two units, so room-1 letters plus it is one over and room-2 plus it
    // fits exactly.
    const struct {
        const char* name;
        std::string cookie;
        std::string expected;
    } cases[] = {
        {"exactly 1280 units is allowed", std::string(room, 'a'), "ok"},
        {"one unit more is refused", std::string(room + 1, 'a'), refused},
        {"two-byte letters count one unit each", repeat("é", room), "ok"},
        {"a letter beyond the BMP counts two units", std::string(room - 1, 'a') + "😀", refused},
        {"a pair fits exactly", std::string(room - 2, 'a') + "😀", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        store.secrets[SESSION_KEY] = "previous";
        EXPECT_EQ(describe(save_session(store, user, c.cookie)), c.expected);
        // A refusal must come before the store is even opened, so the call log stays empty and the
        // seeded secret remains.
        if (c.expected != "ok") {
            EXPECT_TRUE(store.calls.empty()) << "the store was called for an overlong session";
            EXPECT_EQ(store.secrets[SESSION_KEY], "previous");
        }
    }
}

// Each Windows code maps to a fixed text: known codes show their name, unknown ones the bare
// number, and 1168 gives the same no-entry text as a missing entry.
TEST(Session, SaveReturnsTheStoreErrorTextForEachWindowsCode) {
    const struct {
        unsigned long code;
        const char* expected;
    } cases[] = {
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {1168, "No matching entry found in secure storage"},
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {5, "Platform secure storage failure: Windows error code 5"},
        {1783, "Platform secure storage failure: Windows error code 1783"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        FakeStore store;
        store.failing_code = c.code;
        EXPECT_EQ(describe(save_session(store, {"7", "ana", "ADMIN"}, "sid=1")),
                  std::string("error: ") + c.expected);
    }
}

} // namespace
} // namespace halvoro::state
