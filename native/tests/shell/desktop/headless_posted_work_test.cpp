// The tests' headless desktop keeps the same contract for posted work as the real ones: the
// program's tests rely on it.

#include "helpers/headless.hpp"
#include "shell/desktop/posted_work_contract.hpp"

namespace halvoro::testing {

std::unique_ptr<shell::Desktop> desktop_under_test() {
    return std::make_unique<shell::HeadlessDesktop>();
}

} // namespace halvoro::testing

HALVORO_POSTED_WORK_CONTRACT(Headless);
