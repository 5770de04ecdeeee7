#include "app/services.hpp"

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace halvoro::app {
namespace {

// Operations of subsystems not linked into this build yet: each fails with this text or
// gives its "nothing" answer.
const std::string NOT_LINKED = "no disponible en esta compilación";

} // namespace

std::shared_ptr<const Services> system_services() {
    auto s = std::make_shared<Services>();
    s->load_settings = [] { return state::Settings{}; };
    s->save_settings = [](const state::Settings&) -> Status { return fail(NOT_LINKED); };
    s->load_session = [] { return std::optional<state::StoredSession>(); };
    s->save_session = [](const state::UserInfo&, const std::string&) -> Status {
        return fail(NOT_LINKED);
    };
    s->clear_session = [] {};

    s->make_http_client = []() -> Result<HttpClientHandle> { return HttpClientHandle(); };
    s->fetch_config = [](const HttpClientHandle&, const std::string&, const std::string&,
                         const std::string&) -> Result<std::string> { return fail(NOT_LINKED); };
    s->create_guest_session = [](const HttpClientHandle&,
                                 const std::string&) -> Result<GuestSession> {
        return fail(NOT_LINKED);
    };
    s->sign_out = [](const HttpClientHandle&, const std::string&, const std::string&) {};
    s->cmd_login = [](state::AppState&, const std::string&,
                      const std::string&) -> Result<state::UserInfo> { return fail(NOT_LINKED); };
    s->cmd_get_user = [](state::AppState&) -> Result<std::optional<state::UserInfo>> {
        return std::optional<state::UserInfo>();
    };
    s->cmd_get_public_ip = [](state::AppState&) -> Result<std::string> { return fail(NOT_LINKED); };

    s->remove_kill_switch = [] {};
    s->resolve_tool_path = [](const std::string& dir, const std::string& name) {
        const std::string bundled = platform::join_path(
            platform::join_path(platform::join_path(dir, "resources"), "bin"), name);
        return platform::path_exists(bundled)
                   ? bundled
                   : platform::join_path(platform::join_path(dir, "bin"), name);
    };
    s->connect_tunnel = [](const state::ToolPaths&, const std::string&,
                           const std::optional<std::string>&,
                           bool) -> Status { return fail(NOT_LINKED); };
    s->disconnect_tunnel = [](const std::string&) {};
    s->is_tunnel_service_running = [] { return false; };
    s->read_tunnel_stats = [](const std::string&) { return std::optional<ConnectionStatus>(); };
    s->read_virtual_ip = [] { return std::optional<std::string>(); };
    s->current_connection_mode = [] { return std::optional<std::string>(); };

    s->path_exists = [](const std::string& path) { return platform::path_exists(path); };
    s->executable_path = [] { return platform::executable_path(); };
    s->system_dir = [] { return platform::system_dir(); };
    s->runner = platform::system_process_runner();
    return s;
}

} // namespace halvoro::app
