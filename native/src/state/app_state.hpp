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
    std::uint64_t session_generation = 0;
    ToolPaths tool_paths;
    Settings settings;
    bool connected = false;
};

// The native side's one shared state behind one mutex. The only ways in are read() and
// write(), whose callbacks copy out or store fields: never a request, a tool run, a sleep,
// a file write or a credential call under the lock, and no other lock taken inside.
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

private:
    mutable std::mutex mutex_;
    AppStateFields fields_;
};

} // namespace halvoro::state
