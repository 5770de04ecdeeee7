#include "wireguard/tunnel.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "wireguard/config.hpp"
#include "wireguard/kill_switch.hpp"
#include "wireguard/service.hpp"

namespace halvoro::wireguard {
namespace {

std::unexpected<std::string> cancelled() {
    return fail(std::string(CONNECT_CANCELLED_TEXT));
}

} // namespace

// Holds the tunnel lock from its ticket's turn to its destruction.
class TunnelControl::Turn {
public:
    // Called with tunnel_mutex_ held by `lock`; waits for the ticket's turn and unlocks.
    Turn(TunnelControl& owner, std::unique_lock<std::mutex>& lock) : owner_(owner) {
        const std::uint64_t ticket = owner_.next_ticket_++;
        owner_.turn_changed_.wait(lock, [&] { return owner_.serving_ == ticket; });
        lock.unlock();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        {
            std::lock_guard lock(owner_.tunnel_mutex_);
            ++owner_.serving_;
        }
        owner_.turn_changed_.notify_all();
    }

private:
    TunnelControl& owner_;
};

TunnelControl::Generation TunnelControl::begin_connect() {
    std::lock_guard lock(tunnel_mutex_);
    connect_since_teardown_ = true;
    return generation_.load();
}

bool TunnelControl::connect_since_teardown() const {
    std::lock_guard lock(tunnel_mutex_);
    return connect_since_teardown_;
}

Status TunnelControl::connect_tunnel(Generation generation, const state::ToolPaths& tools,
                                     std::string_view served_config,
                                     const std::optional<std::string>& custom_dns,
                                     bool kill_switch) {
    if (custom_dns) {
        HALVORO_TRY(check_custom_dns(*custom_dns));
    }

    std::unique_lock lock(tunnel_mutex_);
    // A teardown came while this connect downloaded its configuration.
    if (generation != generation_.load()) {
        return cancelled();
    }
    if (bring_up_ && bring_up_->generation == generation) {
        const auto under_way = bring_up_;
        ++waiting_;
        bring_up_done_.wait(lock, [&] { return under_way->outcome.has_value(); });
        --waiting_;
        return *under_way->outcome;
    }
    // Any bring-up still held is of an earlier generation and has been told to stop.
    const auto run = std::make_shared<BringUp>(generation);
    bring_up_ = run;
    Status result;
    {
        Turn turn(*this, lock);
        result = bring_up(tools, served_config, custom_dns, kill_switch, run->stop.get_token());
        // A teardown that came during the last tool run undoes whatever that run gave.
        if (run->stop.stop_requested()) {
            result = cancelled();
        }
        std::lock_guard done(tunnel_mutex_);
        if (bring_up_ == run) {
            bring_up_.reset();
        }
    }
    {
        std::lock_guard done(tunnel_mutex_);
        run->outcome = result;
    }
    bring_up_done_.notify_all();
    return result;
}

Status TunnelControl::bring_up(const state::ToolPaths& tools, std::string_view served_config,
                               const std::optional<std::string>& custom_dns, bool kill_switch,
                               std::stop_token stop) {
    if (stop.stop_requested()) {
        return cancelled();
    }
    const std::string dns_text =
        custom_dns ? rewrite_dns(served_config, *custom_dns) : std::string(served_config);
    const std::string direct_text = rewrite_endpoints(dns_text);
    // What an earlier tunnel left goes first, whichever way each came up: its rules (back
    // only when the setting is on), its relay client (of this run or an earlier one) and its
    // host route. Its tunnel service goes in the installation's own clean-up.
    remove_kill_switch();
    (void)stop_relay();
    if (stop.stop_requested()) {
        return cancelled();
    }
    delete_host_route();

    if (direct_attempt(tools, direct_text, stop)) {
        if (stop.stop_requested()) {
            return cancelled();
        }
        set_mode("direct");
        if (kill_switch) {
            const std::string endpoint = direct_endpoint();
            return enable_kill_switch(ctx_, endpoint.substr(0, endpoint.find(':')), stop);
        }
        return ok();
    }
    if (stop.stop_requested()) {
        return cancelled();
    }

    HALVORO_TRY(relay_fallback(tools, dns_text, stop));
    if (stop.stop_requested()) {
        return cancelled();
    }
    set_mode("relay");
    if (kill_switch) {
        return enable_kill_switch(ctx_, SERVER_ADDRESS, stop);
    }
    return ok();
}

// Every failure here only sends the connect on to the relay.
bool TunnelControl::direct_attempt(const state::ToolPaths& tools, const std::string& text,
                                   std::stop_token stop) {
    {
        // Held until the installation has ended, so the file installed is the one written.
        const auto config = write_tunnel_config(ctx_, text);
        if (!config || !install_tunnel_with_retry(ctx_, tools, (*config)->path(), stop)) {
            return false;
        }
    }
    for (int check = 0; check < HANDSHAKE_CHECKS; ++check) {
        if (!pause(ctx_, POLL_INTERVAL, stop)) {
            return false;
        }
        if (auto stats = read_tunnel_stats(ctx_, tools.wg); stats && stats->lastHandshake) {
            return true;
        }
    }
    return false;
}

Status TunnelControl::relay_fallback(const state::ToolPaths& tools, const std::string& dns_text,
                                     std::stop_token stop) {
    remove_tunnel(ctx_, tools.wireguard);
    if (stop.stop_requested()) {
        return cancelled();
    }
    // A client that still holds the relay's local port would leave a second one without it.
    if (auto stopped = stop_relay(); !stopped) {
        return fail(fill("No se pudo iniciar wstunnel: {}", stopped.error()));
    }
    if (!platform::path_exists(tools.wstunnel)) {
        return fail(fill("wstunnel no encontrado en {}. Reinstala la aplicación.",
                         quoted_path(tools.wstunnel)));
    }
    HALVORO_TRY(start_relay(tools));
    if (!pause(ctx_, RELAY_SETTLE_DELAY, stop)) {
        return cancelled();
    }

    if (auto gateway = ctx_.runner->run(powershell(ctx_, std::string(GATEWAY_SCRIPT)))) {
        const std::string hop(trim_unicode(decode_utf8_lossy(gateway->out)));
        if (stop.stop_requested()) {
            return cancelled();
        }
        if (!hop.empty() && hop != "0.0.0.0") {
            (void)ctx_.runner->run(
                system_tool(ctx_, "route.exe",
                            {"add", std::string(SERVER_ADDRESS), "mask", "255.255.255.255", hop,
                             "metric", std::to_string(HOST_ROUTE_METRIC)}));
        }
    }

    const auto config = write_tunnel_config(ctx_, rewrite_relay_config(dns_text));
    if (!config) {
        return fail(fill("Error al guardar config: {}", config.error()));
    }
    // No handshake wait in relay mode; the file is held until the installation has ended.
    return install_tunnel_with_retry(ctx_, tools, (*config)->path(), stop);
}

// Started and stored under the relay lock, so no relay ever runs without being held.
Status TunnelControl::start_relay(const state::ToolPaths& tools) {
    const platform::Command relay{tools.wstunnel,
                                  {"client", "-L",
                                   fill("udp://127.0.0.1:{}:{}:{}?timeout_sec=0", RELAY_LOCAL_PORT,
                                        std::string(RELAY_TARGET_ADDRESS), RELAY_REMOTE_PORT),
                                   "--log-lvl", "WARN", std::string(RELAY_SERVER_URL)},
                                  {}};
    std::lock_guard lock(relay_mutex_);
    // Bring-ups are serialised and stop the earlier relay first; never drop one running, and
    // leave its local port to the new one.
    if (auto ended = end_held_relay(); !ended) {
        return fail(fill("No se pudo iniciar wstunnel: {}", ended.error()));
    }
    auto child = ctx_.runner->start(relay);
    if (!child) {
        return fail(fill("No se pudo iniciar wstunnel: {}", child.error()));
    }
    // The handle ends with this run, the client may not (the window closed without a
    // teardown): the record lets the next run end it. Without one, only this run can.
    if (const std::uint32_t id = (*child)->id(); id != 0) {
        if (const auto stamp = ctx_.processes->find(id)) {
            (void)write_relay_record(ctx_, *stamp);
        }
    }
    relay_process_ = std::move(*child);
    return ok();
}

Status TunnelControl::end_held_relay() {
    if (!relay_process_) {
        return ok();
    }
    (void)relay_process_->terminate();
    // A failed wait drops the process all the same: the record, when there is one, still
    // names it for the table.
    if (const auto code = relay_process_->wait_for(RELAY_END_TIMEOUT); code && !*code) {
        return fail(std::string(RELAY_STILL_RUNNING_TEXT));
    }
    relay_process_.reset();
    return ok();
}

Status TunnelControl::stop_relay() {
    std::lock_guard lock(relay_mutex_);
    HALVORO_TRY(end_held_relay());
    // The record names this run's relay, ended just now, or one of an earlier run: that one
    // is ended only while that very process runs under the recorded id. The record stays
    // until its process has ended.
    if (const auto recorded = read_relay_record(ctx_)) {
        const auto ended = ctx_.processes->end(*recorded, RELAY_END_TIMEOUT);
        if (!ended) {
            return fail(ended.error());
        }
        if (!*ended) {
            return fail(std::string(RELAY_STILL_RUNNING_TEXT));
        }
    }
    (void)platform::remove_file(relay_record_path(ctx_));
    return ok();
}

void TunnelControl::disconnect_tunnel(const std::string& wireguard) {
    std::unique_lock lock(tunnel_mutex_);
    generation_.store(generation_.load() + 1);
    connect_since_teardown_ = false;
    if (bring_up_) {
        bring_up_->stop.request_stop();
    }
    Turn turn(*this, lock);

    set_mode(std::nullopt);
    remove_kill_switch();
    remove_tunnel(ctx_, wireguard);
    (void)stop_relay();
    delete_host_route();
}

void TunnelControl::delete_host_route() {
    (void)ctx_.runner->run(system_tool(
        ctx_, "route.exe", {"delete", std::string(SERVER_ADDRESS), "mask", "255.255.255.255"}));
}

std::optional<std::string> TunnelControl::current_connection_mode() {
    if (!is_tunnel_service_running()) {
        return std::nullopt;
    }
    std::lock_guard lock(mode_mutex_);
    return connection_mode_;
}

void TunnelControl::remove_kill_switch() {
    wireguard::remove_kill_switch(ctx_);
}

std::size_t TunnelControl::connects_waiting() const {
    std::lock_guard lock(tunnel_mutex_);
    return waiting_;
}

bool TunnelControl::holds_relay() {
    std::lock_guard lock(relay_mutex_);
    return relay_process_ != nullptr;
}

void TunnelControl::set_mode(std::optional<std::string> mode) {
    std::lock_guard lock(mode_mutex_);
    connection_mode_ = std::move(mode);
}

} // namespace halvoro::wireguard
