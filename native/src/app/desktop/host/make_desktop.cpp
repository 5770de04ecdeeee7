// The browser host as the platform's desktop, on any free port.

#include "app/desktop/host/browser_host.hpp"

namespace halvoro::shell {

Result<std::unique_ptr<Desktop>> make_desktop(std::string_view) {
    return make_browser_host({});
}

} // namespace halvoro::shell
