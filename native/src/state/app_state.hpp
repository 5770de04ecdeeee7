#pragma once

#include "state/settings.hpp"
#include "state/tool_paths.hpp"
#include "state/user.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace halvoro::platform {
class HttpClient;
}

namespace halvoro::state {

// The fields of the one shared state, in declaration order. `user` and `cookie` are
// present together or absent together.
struct AppStateFields {
    std::shared_ptr<platform::HttpClient> client;
    std::string base_url;
    std::optional<UserInfo> user;
    std::optional<std::string> cookie;
    // Moves on at every sign-in, guest access and sign-out, together with `user` and
    // `cookie`. A command that copied it before its request writes its reply back only while
    // it is unchanged, compared under the lock: a reply belongs to the session it asked for.
    // It changes only in the session turn (AppState::session_turn).
    std::uint64_t session_generation = 0;
    ToolPaths tool_paths;
    Settings settings;
    bool connected = false;
};

// The native side's one shared state behind one mutex. The only ways in are read() and
// write(), whose callbacks copy out or store fields: never a request, a tool run, a sleep,
// a file write or a credential call under the lock, and no other lock taken inside.
//
// Beside it, the session turn (session_turn()). Lock order: session turn → state lock.
class AppState {
public:
    explicit AppState(AppStateFields initial) : fields_(std::move(initial)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Copies out: `copy` gets the fields read-only and returns what the caller keeps.
    template <class F> auto read(F&& copy) const {
        static_assert(!std::is_reference_v<std::invoke_result_t<F, const AppStateFields&>>,
                      "return a copy, not a reference into the state");
        std::lock_guard lock(mutex_);
        return std::forward<F>(copy)(static_cast<const AppStateFields&>(fields_));
    }

    // Stores: `store` changes fields in place; the last writer wins.
    template <class F> void write(F&& store) {
        std::lock_guard lock(mutex_);
        std::forward<F>(store)(fields_);
    }

    AppStateFields snapshot() const {
        return read([](const AppStateFields& f) { return f; });
    }

    // Runs `steps` in the session turn. Sign-in, guest access, sign-out and the current-user
    // check's sign-out take turns from their generation check through the credential-store
    // write or delete to the state write, so that after any interleaving the stored session
    // and `user` name the same user, or nobody. `steps` may take the state lock and call the
    // credential store; it never makes a request, and the turn is never taken under the
    // state lock.
    template <class F> decltype(auto) session_turn(F&& steps) {
        std::lock_guard turn(session_turn_);
        return std::forward<F>(steps)();
    }

private:
    std::mutex session_turn_;
    mutable std::mutex mutex_;
    AppStateFields fields_;
};

} // namespace halvoro::state
