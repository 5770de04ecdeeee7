// The browser host's loop keeps the contract for posted work.

#include "shell/desktop/host/browser_host.hpp"
#include "shell/desktop/posted_work_contract.hpp"

namespace halvoro::testing {

std::unique_ptr<shell::Desktop> desktop_under_test() {
    desktop::host::BrowserHostOptions options;
    options.announce = [](const std::string&) {};
    auto host = desktop::host::make_browser_host(std::move(options));
    if (!host) {
        ADD_FAILURE() << host.error();
        return nullptr;
    }
    return std::move(*host);
}

} // namespace halvoro::testing

HALVORO_POSTED_WORK_CONTRACT(BrowserHost);
