/*
 * Builds the Services the program runs with. One system credential store is shared by the session
 * slots and by the login and user checks. The API slots build a ServiceApi from the client handle
 * and base URL they are given at each call. The tunnel slots all go to one TunnelControl over the
 * system tunnel context, and the system slots go to platform file, path and process functions.
 */
#include "app/services.hpp"

#include "api/calls.hpp"
#include "api/service.hpp"
#include "platform/credential_store.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/session.hpp"
#include "state/settings.hpp"
#include "state/user.hpp"
#include "wireguard/tunnel.hpp"

namespace halvoro::app {
namespace {

// A fresh ServiceApi per call, so each call uses the client and base URL it was given rather than
// ones fixed at wiring.
api::ServiceApi service_api(const HttpClientHandle& client, const std::string& base_url) {
    return api::ServiceApi{client, base_url};
}

// Settings go to their file functions without the store; loading, saving and clearing the session
// all go through the store captured here.
StateServices state_services(const std::shared_ptr<platform::CredentialStore>& store) {
    StateServices s;
    s.load_settings = [] { return state::load_settings(); };
    s.save_settings = [](const state::Settings& settings) {
        return state::save_settings(settings);
    };
    s.load_session = [store] { return state::load_session(*store); };
    s.save_session = [store](const state::UserInfo& user, const std::string& cookie) {
        return state::save_session(*store, user, cookie);
    };
    s.clear_session = [store] { state::clear_session(*store); };
    return s;
}

ApiServices api_services(const std::shared_ptr<platform::CredentialStore>& store) {
    ApiServices s;
    // A platform failure is passed on with its own text; on success the client is wrapped in a
    // HttpClientHandle.
    s.make_http_client = []() -> Result<HttpClientHandle> {
        auto client = platform::make_http_client();
        if (!client) {
            return fail(client.error());
        }
        return HttpClientHandle(*client);
    };
    s.fetch_config = [](const HttpClientHandle& client, const std::string& base_url,
                        const std::string& user_id, const std::string& cookie) {
        return api::fetch_config(service_api(client, base_url), user_id, cookie);
    };
    s.create_guest_session = [](const HttpClientHandle& client, const std::string& base_url) {
        return api::create_guest_session(service_api(client, base_url));
    };
    s.sign_out = [](const HttpClientHandle& client, const std::string& base_url,
                    const std::string& cookie) {
        api::sign_out(service_api(client, base_url), cookie);
    };
    s.login = [store](state::AppState& app, const std::string& username,
                      const std::string& password) {
        return api::login(app, *store, username, password);
    };
    s.get_user = [store](state::AppState& app) { return api::revalidate_user(app, *store); };
    s.get_public_ip = [](state::AppState& app) { return api::lookup_public_ip(app); };
    return s;
}

SystemServices system_facilities() {
    SystemServices s;
    s.path_exists = [](const std::string& path) { return platform::path_exists(path); };
    s.executable_path = [] { return platform::executable_path(); };
    s.system_dir = [] { return platform::system_dir(); };
    s.user_sid = [] { return platform::current_user_sid(); };
    // Writes into a Halvoro folder under the program data folder, which is made private first. It
    // fails with that step's text when the folder or the file cannot be made, and otherwise gives
    // the file's full path.
    s.write_tool_file = [](const std::string& name, std::string_view bytes) -> Result<std::string> {
        const std::string folder = platform::join_path(platform::program_data_dir(), "Halvoro");
        HALVORO_TRY(platform::make_private_folder(folder));
        const std::string path = platform::join_path(folder, name);
        // Released at once: the tool opens it after this, and the folder keeps others out.
        auto held = platform::write_private_file(path, bytes);
        if (!held) {
            return fail(held.error());
        }
        return path;
    };
    // A failed removal is ignored; the slot gives nothing back.
    s.remove_file = [](const std::string& path) { (void)platform::remove_file(path); };
    s.runner = platform::system_process_runner();
    return s;
}

} // namespace

// The store is made once here and handed to both the state and API slots, so sessions saved by
// login are the ones the state slots load and clear.
std::shared_ptr<const Services> system_services() {
    auto s = std::make_shared<Services>();
    const std::shared_ptr<platform::CredentialStore> store = platform::system_credential_store();
    s->state = state_services(store);
    s->api = api_services(store);
    wire_tunnel_control(
        s->tunnel, std::make_shared<wireguard::TunnelControl>(wireguard::system_tunnel_context()));
    s->system = system_facilities();
    return s;
}

} // namespace halvoro::app
