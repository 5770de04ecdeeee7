// The stored session against the system's own credential store. Each test keeps its own
// entry (a service name of its own), so tests may run side by side and a developer's real
// session is never touched.

#include "platform/credential_store.hpp"
#include "platform/real_store.hpp"
#include "state/printers.hpp"
#include "state/session.hpp"

#include <gtest/gtest.h>

namespace halvoro::state {
namespace {

// The real store with every service name made the test's own.
class TestEntryStore final : public platform::CredentialStore {
public:
    // Keeps the per-test service name; open() substitutes it for whatever service the caller
    // passes and forwards the account unchanged.
    explicit TestEntryStore(std::string service) : service_(std::move(service)) {}

    // The service argument is dropped, so session code that asks for SESSION_SERVICE lands on this
    // test's own entry in the real store.
    Result<std::unique_ptr<platform::CredentialEntry>> open(std::string_view,
                                                            std::string_view account) override {
        return real_->open(service_, account);
    }

private:
    // Obtained from the platform when the fixture is built; every open is forwarded to it with the
    // test's service name.
    std::shared_ptr<platform::CredentialStore> real_ = platform::system_credential_store();
    std::string service_;
};

class RealCredentialStore : public ::testing::Test {
protected:
    void SetUp() override {
        // A non-empty reason means the system store can't be used here, and the test is skipped
        // with that reason as its message.
        if (const std::string why = testing::real_store_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        // Clearing first removes an entry left behind by an earlier run that stopped before
        // TearDown could clear it.
        clear_session(store_);
    }
    void TearDown() override { clear_session(store_); }

    // Opens the raw entry behind the session through the same redirect, so tests can inspect or
    // plant secrets without going through the session functions; it records a failure and returns
    // null if opening fails.
    std::unique_ptr<platform::CredentialEntry> entry() {
        auto opened = store_.open(SESSION_SERVICE, SESSION_ACCOUNT);
        EXPECT_TRUE(opened.has_value());
        return opened ? std::move(*opened) : nullptr;
    }

    // Declared before store_ so it is initialised first, since members initialise in declaration
    // order and store_ is built from it; e.g.
    // "<SESSION_SERVICE>.test.ClearDeletesTheEntryAndAMissingEntryIsNoError".
    const std::string service_ = std::string(SESSION_SERVICE) + ".test." +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    TestEntryStore store_{service_};
};

// A name beyond plain ASCII and a cookie with quotes and a backslash must survive the real store
// unchanged, and the second save must replace the first.
TEST_F(RealCredentialStore, SessionRoundTripsAndASecondSaveReplacesTheFirst) {
    const UserInfo ana{"7", "ana", "ADMIN"};
    ASSERT_EQ(describe(save_session(store_, ana, "sid=1")), "ok");
    EXPECT_EQ(load_session(store_), (StoredSession{ana, "sid=1"}));

    const UserInfo bea{"8", "Beatriz Núñez 😀", "USER"};
    const std::string cookie = "sid=\"q\\b\"; lang=es-ñ";
    ASSERT_EQ(describe(save_session(store_, bea, cookie)), "ok");
    EXPECT_EQ(load_session(store_), (StoredSession{bea, cookie}));
}

// The second clear on an absent entry must raise nothing, while the raw entry then reports the
// no-entry text for both delete and get.
TEST_F(RealCredentialStore, ClearDeletesTheEntryAndAMissingEntryIsNoError) {
    ASSERT_EQ(describe(save_session(store_, {"1", "u", "r"}, "c=1")), "ok");
    clear_session(store_);
    EXPECT_EQ(load_session(store_), std::nullopt);
    clear_session(store_);
    EXPECT_EQ(describe(entry()->delete_entry()),
              "error: " + std::string(platform::ERROR_TEXT_NO_ENTRY));
    EXPECT_EQ(describe(entry()->get_secret()),
              "error: " + std::string(platform::ERROR_TEXT_NO_ENTRY));
}

// A 1300-byte cookie pushes the record past the store's limit; the save fails with the store's
// text and the earlier session is still loadable.
TEST_F(RealCredentialStore, OverlongSessionIsRefusedAndTheStoredOneStays) {
    const StoredSession kept{{"1", "u", "r"}, "sid=kept"};
    ASSERT_EQ(describe(save_session(store_, kept.user, kept.cookie)), "ok");
    EXPECT_EQ(describe(save_session(store_, kept.user, std::string(1300, 'x'))),
              "error: Attribute 'password encoded as UTF-16' is longer than platform limit of "
              "2560 chars");
    EXPECT_EQ(load_session(store_), kept);
}

// Load must read the planted bytes as no session without deleting them, which the later successful
// delete proves.
TEST_F(RealCredentialStore, UndecodableSecretIsNoSessionAndStaysInTheStore) {
    // Three bytes: an odd length is no UTF-16 text; on Linux, not text at all.
    testing::store_raw_secret(service_, SESSION_ACCOUNT, std::string("{\0\"", 3));
    EXPECT_EQ(load_session(store_), std::nullopt);
    EXPECT_EQ(describe(entry()->delete_entry()), "ok") << "the entry should still be there";
}

TEST_F(RealCredentialStore, MalformedSessionIsNoSessionAndStaysInTheStore) {
    // The id is a number where text is expected, so load rejects the record; get_secret then
    // returns it byte for byte.
    const std::string malformed = R"({"user":{"id":1,"username":"u","role":"r"},"cookie":"c"})";
    ASSERT_EQ(describe(entry()->set_secret(malformed)), "ok");
    EXPECT_EQ(load_session(store_), std::nullopt);
    EXPECT_EQ(describe(entry()->get_secret()), "value: " + malformed);
}

} // namespace
} // namespace halvoro::state
