#include "app/services.hpp"

#include "api/commands.hpp"
#include "api/service.hpp"
#include "platform/credential_store.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/session.hpp"
#include "state/settings.hpp"
#include "state/user.hpp"
#include "wireguard/tunnel.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace halvoro::app {
namespace {

api::ServiceApi service_api(const HttpClientHandle& client, const std::string& base_url) {
    return api::ServiceApi{client, base_url};
}

// The API's command bodies reply JSON text; the dispatcher takes records, so read our own
// text back (it cannot fail for what those bodies write).
Result<state::UserInfo> user_from_reply(const Result<std::string>& reply) {
    if (!reply) {
        return fail(reply.error());
    }
    return state::parse_user_info(*reply);
}

} // namespace

std::shared_ptr<const Services> system_services() {
    auto s = std::make_shared<Services>();
    const std::shared_ptr<platform::CredentialStore> store = platform::system_credential_store();

    s->load_settings = [] { return state::load_settings(); };
    s->save_settings = [](const state::Settings& settings) {
        return state::save_settings(settings);
    };
    s->load_session = [store] { return state::load_session(*store); };
    s->save_session = [store](const state::UserInfo& user, const std::string& cookie) {
        return state::save_session(*store, user, cookie);
    };
    s->clear_session = [store] { state::clear_session(*store); };

    s->make_http_client = []() -> Result<HttpClientHandle> {
        auto client = platform::make_http_client();
        if (!client) {
            return fail(client.error());
        }
        return HttpClientHandle(*client);
    };
    s->fetch_config = [](const HttpClientHandle& client, const std::string& base_url,
                         const std::string& user_id, const std::string& cookie) {
        return api::fetch_config(service_api(client, base_url), user_id, cookie);
    };
    s->create_guest_session = [](const HttpClientHandle& client,
                                 const std::string& base_url) -> Result<GuestSession> {
        auto session = api::create_guest_session(service_api(client, base_url));
        if (!session) {
            return fail(session.error());
        }
        return GuestSession{session->user, session->cookie};
    };
    s->sign_out = [](const HttpClientHandle& client, const std::string& base_url,
                     const std::string& cookie) {
        api::sign_out(service_api(client, base_url), cookie);
    };
    s->cmd_login = [store](state::AppState& app, const std::string& username,
                           const std::string& password) {
        return user_from_reply(api::cmd_login(app, *store, username, password));
    };
    s->cmd_get_user = [store](state::AppState& app) -> Result<std::optional<state::UserInfo>> {
        auto reply = api::cmd_get_user(app, *store);
        if (!reply) {
            return fail(reply.error());
        }
        if (*reply == "null") {
            return std::optional<state::UserInfo>();
        }
        auto user = state::parse_user_info(*reply);
        if (!user) {
            return fail(user.error());
        }
        return std::optional<state::UserInfo>(*user);
    };
    s->cmd_get_public_ip = [](state::AppState& app) -> Result<std::string> {
        auto reply = api::cmd_get_public_ip(app);
        if (!reply) {
            return fail(reply.error());
        }
        // A JSON string; read it back to the text it holds.
        const auto text = nlohmann::json::parse(std::string_view(*reply), nullptr, false);
        if (!text.is_string()) {
            return fail(*reply);
        }
        return text.get<std::string>();
    };

    wire_tunnel_control(
        *s, std::make_shared<wireguard::TunnelControl>(wireguard::system_tunnel_context()));

    s->path_exists = [](const std::string& path) { return platform::path_exists(path); };
    s->executable_path = [] { return platform::executable_path(); };
    s->system_dir = [] { return platform::system_dir(); };
    s->runner = platform::system_process_runner();
    return s;
}

} // namespace halvoro::app
