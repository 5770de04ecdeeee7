/*
 * Answers the updater's three commands. A check finds a release on the configured endpoints and
 * stores it under a fresh rid. A download takes that rid, fetches the installer, verifies it with
 * the public key while reporting progress on a channel, and stores it under the same rid. An
 * install starts the stored installer and then ends the loop. State shared with the spawned tasks
 * sits in one Updater behind a shared pointer, and its mutex guards the maps.
 */
#include "app/updater_plugin.hpp"

#include "platform/http.hpp"
#include "platform/system.hpp"
#include "state/app_state.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace halvoro::app {
namespace {

using shell::Json;

const std::string NO_CLIENT = "the HTTP client is not ready";
const std::string UNKNOWN_UPDATE = "unknown update";
const std::string NOT_DOWNLOADED = "the update has not been downloaded";

// Shared by the plugin and its tasks, which may outlive a call.
struct Updater {
    // Set once: system by the constructor, endpoints and key by initialize. Tasks read them
    // without the mutex, so they must be filled before any request runs.
    UpdaterSystem system;
    std::vector<std::string> endpoints;
    updater::PublicKey key;

    // Guards next_rid and both maps, which are touched both from task threads and from the
    // event-loop thread.
    std::mutex mutex;
    // Starts at 1, so rid 0 never names a stored release; each check that finds a release takes
    // the next one, so the third found release gets 3.
    std::uint64_t next_rid = 1;
    // No entry is ever removed here, so a rid given by a check stays valid for a download for the
    // whole run.
    std::map<std::uint64_t, updater::Release> releases;
    // Kept, and so kept locked, until the process ends.
    std::map<std::uint64_t, std::shared_ptr<updater::VerifiedInstaller>> installers;
};

// Null when no AppState is managed or its client is null; every task then rejects with NO_CLIENT.
// The client is read at each request, so one set later is picked up.
std::shared_ptr<platform::HttpClient> http_client(const shell::App& app) {
    const auto state = app.state<state::AppState>();
    if (!state) {
        return nullptr;
    }
    return state->read([](const state::AppStateFields& f) { return f.client; });
}

// Gives a rid only for a JSON object with an unsigned integer under "rid". A negative, fractional
// or text rid gives nothing, which callers answer as an unknown or not-downloaded update.
std::optional<std::uint64_t> rid_of(const shell::Payload& payload) {
    const auto* args = std::get_if<shell::CallJson>(&payload);
    if (args == nullptr || !args->is_object() || !args->contains("rid") ||
        !(*args)["rid"].is_number_unsigned()) {
        return std::nullopt;
    }
    return (*args)["rid"].get<std::uint64_t>();
}

class UpdaterPlugin final : public shell::Plugin {
public:
    explicit UpdaterPlugin(UpdaterSystem system) : updater_(std::make_shared<Updater>()) {
        updater_->system = std::move(system);
    }

    std::string name() const override { return "updater"; }

    // Endpoints are optional: when they are absent or not an array, the list stays empty. A
    // non-text entry fails the setup, and the entries before it are already pushed. The public key
    // is required and must parse.
    Status initialize(shell::App&, const Json& settings) override {
        if (!settings.is_object()) {
            return fail("the updater has no settings");
        }
        if (settings.contains("endpoints") && settings["endpoints"].is_array()) {
            for (const auto& endpoint : settings["endpoints"]) {
                if (!endpoint.is_string()) {
                    return fail("the updater's endpoints must be texts");
                }
                updater_->endpoints.push_back(endpoint.get<std::string>());
            }
        }
        if (!settings.contains("pubkey") || !settings["pubkey"].is_string()) {
            return fail("the updater has no public key");
        }
        auto key = updater::parse_public_key(settings["pubkey"].get<std::string>());
        if (!key) {
            return fail(key.error());
        }
        updater_->key = *key;
        // Stays null when there is no "windows" object or it has no installMode, and null passes
        // the check below.
        Json mode;
        if (const auto windows = settings.find("windows");
            windows != settings.end() && windows->is_object() && windows->contains("installMode")) {
            mode = (*windows)["installMode"];
        }
        if (!mode.is_null() && mode != "passive") {
            return fail("the updater installs in passive mode only");
        }
        return ok();
    }

    // Returns false for any other command, leaving it unanswered here.
    bool handle(shell::App& app, shell::Invoke& call) override {
        if (call.cmd == "shell.updater.check") {
            start_check(app, call);
        } else if (call.cmd == "shell.updater.download") {
            start_download(app, call);
        } else if (call.cmd == "shell.updater.install") {
            install(app, call);
        } else {
            return false;
        }
        return true;
    }

private:
    // Requests run as tasks: the event-loop thread never waits for the network.
    void start_check(const shell::App& app, shell::Invoke& call) {
        // The task holds its own copy of the shared Updater and of the reply, so the state stays
        // alive while the task runs and the answer comes from the task's thread.
        app.spawn([app, u = updater_, reply = call.reply] {
            const auto client = http_client(app);
            if (!client) {
                reply.reject(NO_CLIENT);
                return;
            }
            auto found = updater::check_for_update(*client, u->endpoints);
            if (!found) {
                reply.reject(found.error());
                return;
            }
            // A check that succeeds but finds no release resolves null and takes no rid.
            if (!*found) {
                reply.resolve(nullptr);
                return;
            }
            const updater::Release& release = **found;
            std::uint64_t rid = 0;
            {
                std::lock_guard lock(u->mutex);
                rid = u->next_rid++;
                u->releases[rid] = release;
            }
            // Keys go out in this order, because Json keeps insertion order; notes and pub_date
            // are null when the release lacks them.
            reply.resolve(Json{{"version", release.version},
                               {"notes", release.notes ? Json(*release.notes) : Json()},
                               {"pub_date", release.pub_date ? Json(*release.pub_date) : Json()},
                               {"rid", rid}});
        });
    }

    void start_download(const shell::App& app, shell::Invoke& call) {
        // The channel is checked before the rid, so a call without an unsigned onEvent is rejected
        // even when its rid is known.
        const auto rid = rid_of(call.payload);
        const auto* args = std::get_if<shell::CallJson>(&call.payload);
        if (!args || !args->contains("onEvent") || !(*args)["onEvent"].is_number_unsigned()) {
            call.reply.reject("the download needs a progress channel");
            return;
        }
        const shell::Channel channel = call.channel((*args)["onEvent"].get<std::uint64_t>());
        std::optional<updater::Release> release;
        // The release is copied out under the lock, so the task works on its own copy while other
        // checks add entries.
        if (rid) {
            std::lock_guard lock(updater_->mutex);
            if (const auto it = updater_->releases.find(*rid); it != updater_->releases.end()) {
                release = it->second;
            }
        }
        if (!release) {
            call.reply.reject(UNKNOWN_UPDATE);
            return;
        }
        // release is set only when rid held a value, so *rid is defined here.
        app.spawn([app, u = updater_, reply = call.reply, channel, rid = *rid,
                   release = std::move(*release)] {
            const auto client = http_client(app);
            if (!client) {
                reply.reject(NO_CLIENT);
                return;
            }
            auto installer = updater::download_installer(
                *client, release, u->key, u->system.download_dir(),
                [channel](const updater::ProgressMessage& message) { channel.send(message); });
            if (!installer) {
                reply.reject(installer.error());
                return;
            }
            {
                std::lock_guard lock(u->mutex);
                // A second download of the same rid replaces the installer stored by the first.
                u->installers[rid] =
                    std::make_shared<updater::VerifiedInstaller>(std::move(*installer));
            }
            reply.resolve(nullptr);
        });
    }

    // On the event-loop thread: starting a program is quick, and the loop must end after it.
    void install(const shell::App& app, shell::Invoke& call) {
        // Only rids whose download finished are found here; a rid from a check alone is rejected
        // as NOT_DOWNLOADED.
        const auto rid = rid_of(call.payload);
        std::shared_ptr<updater::VerifiedInstaller> installer;
        if (rid) {
            std::lock_guard lock(updater_->mutex);
            if (const auto it = updater_->installers.find(*rid); it != updater_->installers.end()) {
                installer = it->second;
            }
        }
        if (!installer) {
            call.reply.reject(NOT_DOWNLOADED);
            return;
        }
        // own_arguments is called now, at install time, and the child gets this program's
        // arguments from it.
        auto child = updater::start_installer(*updater_->system.runner, *installer,
                                              updater_->system.own_arguments());
        if (!child) {
            call.reply.reject(child.error());
            return;
        }
        call.reply.resolve(nullptr);
        // Queued behind the reply, so the page hears of the start before the loop ends.
        app.post([app] { app.exit(0); });
    }

    std::shared_ptr<Updater> updater_;
};

} // namespace

// Every request later reads the system given here through the shared Updater.
std::unique_ptr<shell::Plugin> make_updater_plugin(UpdaterSystem system) {
    return std::make_unique<UpdaterPlugin>(std::move(system));
}

// Uses the platform's process runner, this program's arguments and the temporary folder as the
// place for the installer's private folder.
std::unique_ptr<shell::Plugin> make_updater_plugin() {
    return make_updater_plugin(
        {platform::system_process_runner(), platform::own_arguments, platform::temp_dir});
}

} // namespace halvoro::app
