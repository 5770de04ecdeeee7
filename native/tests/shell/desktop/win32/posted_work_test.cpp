// The Win32 message loop keeps the contract for posted work.

#include "shell/desktop/posted_work_contract.hpp"
#include "shell/desktop/win32/win32_desktop.hpp"

namespace halvoro::testing {

std::unique_ptr<shell::Desktop> desktop_under_test() {
    return std::make_unique<desktop::win32::Win32Desktop>("halvoro");
}

} // namespace halvoro::testing

HALVORO_POSTED_WORK_CONTRACT(Win32);
