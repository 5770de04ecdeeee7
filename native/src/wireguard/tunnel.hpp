#pragma once

#include "common/result.hpp"
#include "platform/process.hpp"
#include "state/tool_paths.hpp"
#include "wireguard/context.hpp"
#include "wireguard/status.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace halvoro::wireguard {

inline constexpr int HANDSHAKE_CHECKS = 12;
inline constexpr std::chrono::milliseconds RELAY_SETTLE_DELAY = std::chrono::milliseconds(2000);
// How long a relay client told to end is waited for. A client ends within milliseconds of its
// termination; this leaves room for a busy machine while a teardown on the event-loop thread
// stays short.
inline constexpr std::chrono::milliseconds RELAY_END_TIMEOUT = std::chrono::seconds(5);
// Why a relay client that still runs when that wait runs out is reported, after "No se pudo
// iniciar wstunnel: ".
inline constexpr std::string_view RELAY_STILL_RUNNING_TEXT =
    "el cliente anterior sigue en ejecución";

inline constexpr std::string_view GATEWAY_SCRIPT =
    "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | Select-Object "
    "-First 1).NextHop";

// The tunnel's life on this machine. The program keeps one for its whole run: it holds the
// connection mode and the relay process, which are process-wide. A connect made while a
// tunnel is up replaces it whole: nothing of the earlier one stays beside the new one.
//
// Bring-ups and teardowns are serialised by one tunnel lock, in the order they arrive. A
// connect that arrives while a bring-up of the same generation is under way starts none of
// its own: it waits for that one and returns its outcome.
//
// Every teardown starts a new generation. A connect belongs to the generation in which it
// was asked for (begin_connect, before its configuration is downloaded); a connect of an
// earlier generation returns CONNECT_CANCELLED_TEXT without starting, and a running one
// stops at its next pause. The teardown waits for a running bring-up to stop and then tears
// down, so once it has returned no tunnel comes up until the next connect is asked for.
// The status and mode queries take no tunnel lock. Nothing here touches AppState.
class TunnelControl {
public:
    using Generation = std::uint64_t;

    explicit TunnelControl(TunnelContext ctx) : ctx_(std::move(ctx)) {}
    TunnelControl(const TunnelControl&) = delete;
    TunnelControl& operator=(const TunnelControl&) = delete;

    // Marks a connect as asked for and gives its generation. Any thread; quick.
    Generation begin_connect();
    // Whether no teardown has started since the connect of `generation` was asked for. Takes
    // no lock, so it may be asked under the state lock.
    bool is_current(Generation generation) const { return generation_.load() == generation; }
    // Whether a connect was asked for since the last teardown started (under way, done or
    // failed): it may have left a tunnel, relay, route or rules, or be about to.
    bool connect_since_teardown() const;

    // Brings the tunnel up from the served configuration: directly first, through the relay
    // when the direct tunnel cannot be installed or no handshake follows. Blocks for up to
    // about two minutes: call it from a runtime worker. `custom_dns` is none when the
    // setting is empty.
    Status connect_tunnel(Generation generation, const state::ToolPaths& tools,
                          std::string_view served_config,
                          const std::optional<std::string>& custom_dns, bool kill_switch);
    // A connect asked for now.
    Status connect_tunnel(const state::ToolPaths& tools, std::string_view served_config,
                          const std::optional<std::string>& custom_dns, bool kill_switch) {
        return connect_tunnel(begin_connect(), tools, served_config, custom_dns, kill_switch);
    }

    // Cancels every connect asked for so far, then clears the mode, removes the kill switch,
    // the tunnel service and its file, the relay process (this run's, or one that an earlier
    // run recorded) and the host route, always all five, whatever fails.
    void disconnect_tunnel(const std::string& wireguard);

    // Ends the stored relay process, if any, and waits for it; then the relay client that the
    // record names, when that very process still runs (an earlier run's: its handle went
    // with that run), and deletes the record. A record naming no process this program may end
    // (a thread's id, a process it may not open, another start) is simply deleted. Each wait
    // lasts at most RELAY_END_TIMEOUT: a client still running then holds the relay's local
    // port, so a new one could not listen there. Fails, keeping the stored process and the
    // record for the next stop, when a client cannot be ended (the OS error text) or still
    // runs when its wait runs out (RELAY_STILL_RUNNING_TEXT); the relay fallback then ends
    // its connect with "No se pudo iniciar wstunnel: " and that text.
    Status stop_relay();

    // "direct" or "relay" while the tunnel service runs and a connect of this run set it.
    std::optional<std::string> current_connection_mode();

    bool is_tunnel_service_running() { return wireguard::is_tunnel_service_running(ctx_); }
    ConnectionStatus connection_status(const std::string& wg) {
        return wireguard::connection_status(ctx_, wg);
    }
    void remove_kill_switch();

    const TunnelContext& context() const { return ctx_; }

    // How many connects wait for the outcome of a bring-up under way.
    std::size_t connects_waiting() const;
    // Whether a relay process is held.
    bool holds_relay();

private:
    struct BringUp {
        explicit BringUp(Generation of) : generation(of) {}
        Generation generation;
        std::stop_source stop;
        // Set once, under tunnel_mutex_, when the bring-up has ended; bring_up_done_ tells.
        std::optional<Status> outcome;
    };

    class Turn;

    Status bring_up(const state::ToolPaths& tools, std::string_view served_config,
                    const std::optional<std::string>& custom_dns, bool kill_switch,
                    std::stop_token stop);
    bool direct_attempt(const state::ToolPaths& tools, const std::string& text,
                        std::stop_token stop);
    Status relay_fallback(const state::ToolPaths& tools, const std::string& dns_text,
                          std::stop_token stop);
    Status start_relay(const state::ToolPaths& tools);
    // With relay_mutex_ held: ends the stored relay process and drops it, or keeps it and
    // fails with RELAY_STILL_RUNNING_TEXT while it outlives its wait.
    Status end_held_relay();
    void delete_host_route();
    void set_mode(std::optional<std::string> mode);

    TunnelContext ctx_;

    std::mutex mode_mutex_;
    std::optional<std::string> connection_mode_; // CONNECTION_MODE

    // Also taken across the relay record's writing, reading and deletion.
    std::mutex relay_mutex_;
    std::unique_ptr<platform::ChildProcess> relay_process_; // RELAY_PROCESS

    // The tunnel lock: tickets served in arrival order, and the bring-up of the current
    // generation, under way or waiting for its turn.
    mutable std::mutex tunnel_mutex_;
    std::condition_variable turn_changed_;
    std::condition_variable bring_up_done_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    std::shared_ptr<BringUp> bring_up_;
    std::size_t waiting_ = 0;
    // Changed under tunnel_mutex_; read without it by is_current.
    std::atomic<Generation> generation_{0};
    bool connect_since_teardown_ = false;
};

} // namespace halvoro::wireguard
