#pragma once

#include "common/result.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace halvoro::platform {

// The claim of the one running copy of the program, held by that copy for its whole life;
// the system releases it when the process ends, however it ends. Later starts reach the
// copy through it to ask it to show its window.
class SingleInstance {
public:
    // Releases the claim.
    virtual ~SingleInstance() = default;
    // `handler` gets one call per request of a later start, one call at a time, including
    // the requests that came before it was set (they wait for it). Windows: on the thread
    // that claimed, from its message loop; Linux: on a thread of the claim's own.
    // Both systems' claims share this hand-over; a test's stand-in watches it.
    virtual void on_show_request(std::function<void()> handler);
    // One line sent back to each later start of the same user with the acknowledgement of its
    // request, from then on (the browser host: its address, which only this copy knows).
    // Linux only: the Windows claim carries no text. Any thread.
    void set_reply(std::string line);
    // This copy is ending (its teardown may take seconds): from now on a later start's request
    // is not taken, so that the later start waits for the claim and runs, instead of ending on a
    // request that this copy would drop. Windows: on the thread that claimed.
    virtual void stop_taking_requests();

protected:
    // A later start's request, taken by the system's side: to the handler, or kept for it.
    // False once this copy takes no more requests.
    bool deliver();
    std::string reply();

private:
    // The handler, the requests waiting for it, the reply and whether requests are still
    // taken; held while the handler runs.
    std::mutex mutex_;
    std::function<void()> handler_;
    int pending_ = 0;
    std::string reply_;
    bool ending_ = false;
};

struct InstanceClaim {
    // This copy is the first: it holds the claim.
    std::unique_ptr<SingleInstance> first;
    // Otherwise another copy runs; true when it took the request to show its window (false
    // when it could not be reached, as when it is ending).
    bool asked = false;
    // What the copy that took the request sent back with its acknowledgement (its
    // `set_reply`); empty when nothing, and always on Windows.
    std::string reply;
};

// Claims the one running copy named by `identifier`, or asks the copy that holds it to show
// its window. Windows: one copy per session of the user (a mutex in the session's
// namespace, which must be the user's own; a hidden window of the first copy takes the
// requests, and the later start lets it take the foreground); `folder` is not used. Linux:
// one copy per `folder` (the settings folder: each test world and the demo have their own),
// made when missing, with a lock file and a socket in it. Fails with the system's text when
// no claim can be made or the name is held by someone else than the user.
Result<InstanceClaim> claim_single_instance(std::string_view identifier, const std::string& folder);

} // namespace halvoro::platform
