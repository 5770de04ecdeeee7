/*
 * Installs and removes the WireGuard tunnel service through the context's runner, using sc.exe,
 * netsh.exe, taskkill.exe and wireguard.exe. install_tunnel_with_retry calls
 * install_tunnel_service, which first clears an earlier service and interface, then installs from
 * the configuration file. It then polls "sc query" until the service runs, stays stopped or the
 * poll limit is reached. Every wait goes through pause, so a stop request ends the routine with
 * CONNECT_CANCELLED_TEXT.
 */
#include "wireguard/service.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "wireguard/config.hpp"

namespace halvoro::wireguard {
namespace {

const std::string SERVICE(TUNNEL_SERVICE_NAME);
const std::string INTERFACE(TUNNEL_NAME);

Result<platform::ProcessOutput> sc(const TunnelContext& ctx, const std::string& verb) {
    return ctx.runner->run(system_tool(ctx, "sc.exe", {verb, SERVICE}));
}

void delete_interface(const TunnelContext& ctx) {
    (void)ctx.runner->run(
        system_tool(ctx, "netsh.exe", {"interface", "delete", "interface", INTERFACE}));
}

std::string trimmed(const std::string& bytes) {
    return std::string(trim_unicode(decode_utf8_lossy(bytes)));
}

std::unexpected<std::string> cancelled() {
    return fail(std::string(CONNECT_CANCELLED_TEXT));
}

} // namespace

Status install_tunnel_with_retry(const TunnelContext& ctx, const state::ToolPaths& tools,
                                 const std::string& config_path, std::stop_token stop) {
    if (!platform::path_exists(tools.wireguard)) {
        return fail(fill("WireGuard no encontrado en {}. Reinstala la aplicación.",
                         quoted_path(tools.wireguard)));
    }
    if (install_tunnel_service(ctx, tools.wireguard, config_path, false, stop)) {
        return ok();
    }
    if (stop.stop_requested()) {
        return cancelled();
    }

    // Clean-up between the attempts; every result is ignored.
    (void)ctx.runner->run(system_tool(ctx, "taskkill.exe", {"/F", "/IM", "wireguard.exe"}));
    if (stop.stop_requested()) {
        return cancelled();
    }
    (void)sc(ctx, "stop");
    if (!pause(ctx, 800ms, stop)) {
        return cancelled();
    }
    (void)sc(ctx, "delete");
    if (!pause(ctx, 500ms, stop)) {
        return cancelled();
    }
    delete_interface(ctx);
    if (!pause(ctx, 2000ms, stop)) {
        return cancelled();
    }

    return install_tunnel_service(ctx, tools.wireguard, config_path, true, stop);
}

Status install_tunnel_service(const TunnelContext& ctx, const std::string& wireguard,
                              const std::string& config_path, bool retry, std::stop_token stop) {
    if (stop.stop_requested()) {
        return cancelled();
    }
    // Clears what an earlier run left, so each attempt starts from the same state. Failures here
    // are ignored.
    uninstall_tunnel_service(ctx, wireguard);
    if (!pause(ctx, 1500ms, stop)) {
        return cancelled();
    }
    delete_interface(ctx);
    if (!pause(ctx, retry ? 1500ms : 500ms, stop)) {
        return cancelled();
    }

    auto installed = ctx.runner->run({wireguard, {"/installtunnelservice", config_path}, {}});
    if (!installed) {
        return fail(fill("No se pudo ejecutar WireGuard: {}", installed.error()));
    }
    // A nonzero exit returns standard error and standard output, both trimmed, along with the
    // code.
    if (installed->exit_code != 0) {
        return fail(fill("Error al conectar (código {}): {} {}", installed->exit_code,
                         trimmed(installed->err), trimmed(installed->out)));
    }

    // POLL_INTERVAL is 500 ms, so the first attempt polls 40 times (about 20 s) and the retry 60
    // times (about 30 s), with a pause before each query.
    const int limit = retry ? SERVICE_POLL_LIMIT_RETRY : SERVICE_POLL_LIMIT_FIRST;
    for (int i = 0; i < limit; ++i) {
        if (!pause(ctx, POLL_INTERVAL, stop)) {
            return cancelled();
        }
        auto query = sc(ctx, "query");
        // A failed sc launch uses up one poll.
        if (!query) {
            continue;
        }
        const std::string state = decode_utf8_lossy(query->out);
        if (state.find("RUNNING") != std::string::npos) {
            return ok();
        }
        // Only a clearly stopped service is acted on. Any other state, or text that also shows a
        // pending start, waits for the next poll.
        if (state.find("STOPPED") == std::string::npos ||
            state.find("START_PENDING") != std::string::npos) {
            continue;
        }
        if (stop.stop_requested()) {
            return cancelled();
        }
        // At poll index 3 a stopped service is started again. From index 7 on, a service still
        // stopped ends the attempt with the output of "sc failure", cut to 300 bytes. At indexes
        // 0–2 and 4–6 the routine only waits.
        if (i == SERVICE_START_POLL) {
            (void)sc(ctx, "start");
        } else if (i >= SERVICE_FAILURE_POLL) {
            const std::string reason = trimmed_stdout(sc(ctx, "failure")).value_or("");
            return fail(fill("El servicio WireGuard se detuvo inmediatamente.\n{}",
                             truncate_output(reason, SERVICE_FAILURE_TEXT_MAX)));
        }
    }
    return fail(std::string("WireGuard instalado pero el servicio no arrancó. Puede que el "
                            "sistema bloquee el driver."));
}

void uninstall_tunnel_service(const TunnelContext& ctx, const std::string& wireguard) {
    if (platform::path_exists(wireguard)) {
        (void)ctx.runner->run({wireguard, {"/uninstalltunnelservice", INTERFACE}, {}});
    }
}

void remove_tunnel(const TunnelContext& ctx, const std::string& wireguard) {
    uninstall_tunnel_service(ctx, wireguard);
    (void)platform::remove_file(tunnel_config_path(ctx));
}

Result<std::string> trimmed_stdout(const Result<platform::ProcessOutput>& run) {
    if (!run) {
        return fail(run.error());
    }
    return trimmed(run->out);
}

// Steps back from max_bytes over UTF-8 continuation bytes (10xxxxxx). Example: "aé" is 61 C3 A9;
// with a limit of 2, text[2] = A9 is a continuation byte, so the cut moves to 1 and the result is
// "a".
std::string truncate_output(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut));
}

} // namespace halvoro::wireguard
