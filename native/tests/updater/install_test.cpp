#include "updater/install.hpp"

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "updater/fixtures.hpp"

#include <gtest/gtest.h>

namespace halvoro::updater {
namespace {

using testing::fixture;

TEST(InstallerCommand, PassiveUpdateThenTheProgramsOwnArguments) {
    const platform::Command command =
        installer_command("C:\\Temp\\x\\Halvoro-0.7.0-setup.exe", {"--minimized", "with blank"});
    EXPECT_EQ(command.program, "C:\\Temp\\x\\Halvoro-0.7.0-setup.exe");
    // The passive-update switches come first and the program's arguments follow unchanged, one
    // element each, so "with blank" stays a single argument.
    EXPECT_EQ(command.args, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--minimized",
                                                      "with blank"}));
    EXPECT_TRUE(command.env.empty());
    // With no arguments of its own, the list ends at "/ARGS".
    EXPECT_EQ(installer_command("setup.exe", {}).args,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
}

// The system's runner, telling the stand-in installer where to record its arguments.
class RecordingRunner final : public platform::ProcessRunner {
public:
    explicit RecordingRunner(std::string record) : record_(std::move(record)) {}
    Result<platform::ProcessOutput> run(const platform::Command& command) override {
        return real_->run(command);
    }
    // Keeps the command as the caller built it, then starts a copy with the record variable added,
    // so started never shows the test-only environment.
    Result<std::unique_ptr<platform::ChildProcess>>
    start(const platform::Command& command) override {
        started.push_back(command);
        platform::Command with_record = command;
        with_record.env.push_back({"HALVORO_INSTALLER_RECORD", record_});
        return real_->start(with_record);
    }
    std::vector<platform::Command> started;

private:
    std::string record_;
    std::shared_ptr<platform::ProcessRunner> real_ = platform::system_process_runner();
};

std::vector<std::string> split_nul(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1) {
        out.push_back(bytes.substr(start, nul - start));
    }
    return out;
}

TEST(StartInstaller, RunsTheVerifiedFileWithThePassiveArguments) {
    const std::string installer_bytes = fixture("stand-in-installer");
    auto key = parse_public_key(fixture("key.pub"));
    ASSERT_TRUE(key.has_value()) << key.error();
    const Release release{
        "0.7.0", {}, {}, "https://dl.example/setup.exe", fixture("stand-in-installer.minisig")};
    auto download = InstallerDownload::begin(release, *key, platform::temp_dir(),
                                             [](const ProgressMessage&) {});
    ASSERT_TRUE(download.has_value()) << download.error();
    // The bytes are fed straight in, 64 KiB at a time; the release URL is never fetched, and
    // finish must check them against the fixture signature.
    download->started(installer_bytes.size());
    for (std::size_t at = 0; at < installer_bytes.size(); at += 65536) {
        ASSERT_TRUE(download->chunk(std::string_view(installer_bytes).substr(at, 65536)));
    }
    auto installer = download->finish();
    ASSERT_TRUE(installer.has_value()) << installer.error();

    const std::string record =
        platform::join_path(platform::temp_dir(), "halvoro-installer-record.bin");
    (void)platform::remove_file(record);
    RecordingRunner runner(record);
    auto child = start_installer(runner, *installer, {"--minimized", "with blank"});
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto exit_code = (*child)->wait();
    ASSERT_TRUE(exit_code.has_value()) << exit_code.error();
    EXPECT_EQ(*exit_code, 0);

    ASSERT_EQ(runner.started.size(), 1u);
    // The program started must be the verified file's own path.
    EXPECT_EQ(runner.started[0].program, installer->file->path());
    const auto recorded = platform::read_file(record);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    EXPECT_EQ(split_nul(*recorded), (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS",
                                                              "--minimized", "with blank"}));
    (void)platform::remove_file(record);
    EXPECT_TRUE(installer->file->remove().has_value());
}

} // namespace
} // namespace halvoro::updater
