// Stand-in until the updater is linked in: every update call fails with a text, which the
// update banner ignores for a check.

#include "app/updater_plugin.hpp"

namespace halvoro::app {
namespace {

class PendingUpdater final : public shell::Plugin {
public:
    std::string name() const override { return "updater"; }
    Status initialize(shell::App&, const shell::Json&) override { return ok(); }
    bool handle(shell::App&, shell::Invoke& call) override {
        call.reply.reject("el actualizador no forma parte de esta compilación");
        return true;
    }
};

} // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin() {
    return std::make_unique<PendingUpdater>();
}

} // namespace halvoro::app
