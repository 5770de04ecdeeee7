// The tunnel tests' process table keeps the contract of the system's tables, so what the
// tunnel tests show holds on the real machine.

#include "fakes.hpp"
#include "platform/process_table_contract.hpp"

namespace halvoro::testing {
namespace {

// Ids the stand-in never gives to a process: what it knows of a thread's id, or of a process
// this program may not open, is that no process of its own runs there.
constexpr std::uint32_t THREAD_ID = 7;
constexpr std::uint32_t UNOPENABLE_ID = 11;

class StandInMachine final : public ProcessMachine {
public:
    platform::ProcessTable& table() override { return *table_; }
    platform::ProcessStamp start() override {
        return table_->find(table_->spawn()).value_or(platform::ProcessStamp{});
    }
    void stop(const platform::ProcessStamp& stamp) override { table_->exit(stamp.id); }
    std::uint32_t thread_id() override { return THREAD_ID; }
    std::optional<std::uint32_t> unopenable_id() override { return UNOPENABLE_ID; }

private:
    std::shared_ptr<wireguard::testing::FakeProcessTable> table_ =
        std::make_shared<wireguard::testing::FakeProcessTable>();
};

} // namespace

std::unique_ptr<ProcessMachine> process_machine_under_test() {
    return std::make_unique<StandInMachine>();
}

} // namespace halvoro::testing

HALVORO_PROCESS_TABLE_CONTRACT(StandIn);
