// The browser host as the platform's desktop, on any free port.

#include "shell/desktop/host/browser_host.hpp"

namespace halvoro::shell {

Result<std::unique_ptr<Desktop>> make_desktop(std::string_view) {
    return desktop::host::make_browser_host({});
}

} // namespace halvoro::shell
