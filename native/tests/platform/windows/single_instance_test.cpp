// The one running copy per session: the real mutex and message window, under Wine.

#include "platform/single_instance.hpp"
#include "platform/windows/wide.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <windows.h>

#include <sddl.h>

namespace halvoro::platform {
namespace {

using namespace std::chrono_literals;

// The mutex's ownership is a thread's, as the claim's window is: a later start is played by
// another thread, and the first copy's thread runs its message loop meanwhile.
Result<InstanceClaim> claim_on_another_thread(const std::string& id) {
    Result<InstanceClaim> claim = fail("not run");
    std::thread([&] { claim = claim_single_instance(id, ""); }).join();
    return claim;
}

// Runs the thread's messages until `done` or a bounded time has passed.
template <class Done> bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

TEST(SingleInstance, ALaterClaimIsRefusedAndItsRequestsReachTheFirst) {
    const std::string id = "com.halvoro.test.refused";
    auto first = claim_single_instance(id, "");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->first);

    auto later = claim_on_another_thread(id);
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(later->first) << "a second copy got the claim";
    EXPECT_TRUE(later->asked);

    // The request came while the first copy was starting: it waits for the handler.
    int requests = 0;
    pump_until([] { return true; });
    first->first->on_show_request([&] { ++requests; });
    EXPECT_EQ(requests, 1);

    ASSERT_TRUE(claim_on_another_thread(id).value_or(InstanceClaim{}).asked);
    EXPECT_TRUE(pump_until([&] { return requests == 2; })) << requests;
}

TEST(SingleInstance, AnEndingCopyTakesNoRequestAndKeepsTheClaimUntilItGoes) {
    const std::string id = "com.halvoro.test.ending";
    auto first = claim_single_instance(id, "");
    ASSERT_TRUE(first && first->first);
    int requests = 0;
    first->first->on_show_request([&] { ++requests; });

    first->first->stop_taking_requests();
    auto later = claim_on_another_thread(id);
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(later->first) << "a second copy got the claim of one that is ending";
    EXPECT_FALSE(later->asked) << "a copy that is ending took a later start's request";
    pump_until([] { return true; });
    EXPECT_EQ(requests, 0);
    first->first.reset();
    auto next = claim_on_another_thread(id);
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(next->first) << "the claim outlived the ending copy";
}

TEST(SingleInstance, TheClaimGoesWithItsHolder) {
    const std::string id = "com.halvoro.test.released";
    auto first = claim_single_instance(id, "");
    ASSERT_TRUE(first && first->first);
    first->first.reset();
    auto next = claim_on_another_thread(id);
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(next->first) << "the claim outlived its holder";
}

TEST(SingleInstance, ANameSomeoneElseHoldsIsAFailureNotAnotherCopy) {
    struct Case {
        const char* fault;
        const wchar_t* access; // of the mutex made first, under the claim's name
    };
    const Case cases[] = {
        {"owned by another", L"O:BAD:(A;;GA;;;WD)"},
        {"closed to the user", L"D:P"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "com.halvoro.test.squatted" + std::to_string(n++);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            c.access, SDDL_REVISION_1, &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        HANDLE squatter = ::CreateMutexW(
            &attributes, TRUE, (L"Local\\" + win::widen(id) + L".single-instance").c_str());
        ::LocalFree(descriptor);
        ASSERT_NE(squatter, nullptr) << c.fault;
        const auto claim = claim_on_another_thread(id);
        EXPECT_FALSE(claim) << c.fault << ": taken for another copy";
        ::CloseHandle(squatter);
    }
}

} // namespace
} // namespace halvoro::platform
