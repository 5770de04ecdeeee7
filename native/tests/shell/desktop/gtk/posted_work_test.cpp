// The GTK desktop's loop on a real display keeps the contract for posted work.

#include "shell/desktop/posted_work_contract.hpp"

namespace halvoro::testing {

std::unique_ptr<shell::Desktop> desktop_under_test() {
    auto desktop = shell::make_desktop("halvoro");
    if (!desktop) {
        ADD_FAILURE() << desktop.error();
        return nullptr;
    }
    return std::move(*desktop);
}

} // namespace halvoro::testing

HALVORO_POSTED_WORK_CONTRACT(Gtk);
