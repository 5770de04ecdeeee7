/*
 * Tests where the settings file lives and how it is loaded and saved. settings_path_under is
 * checked as a pure path function; the SettingsFile fixture then gives each test a fresh randomly
 * named folder under the system temporary folder as the base, derives the settings path from it
 * and removes the whole folder afterwards. The file tests write raw content with the platform file
 * helpers, call load_settings_from or save_settings_to, and read the file back to see what was or
 * was not changed. Load falls back to the whole default Settings whenever the file can't be used,
 * and save must refuse links at the file or its folder.
 */
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "state/printers.hpp"
#include "state/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace halvoro::state {
namespace {

namespace fs = std::filesystem;

// The first argument stands for APPDATA and the second for the temporary folder; nullopt means
// unset, and either way the result is <base>/Halvoro/settings.json.
TEST(SettingsPath, AppDataWhenSetElseTheTemporaryFolder) {
    const std::string in_temp =
        platform::join_path(platform::join_path("TEMPDIR", "Halvoro"), "settings.json");
    EXPECT_EQ(settings_path_under(std::nullopt, "TEMPDIR"), in_temp);
    EXPECT_EQ(settings_path_under("BASE", "TEMPDIR"),
              platform::join_path(platform::join_path("BASE", "Halvoro"), "settings.json"));
    // Set but empty: relative to the working folder, not the temporary one.
    EXPECT_EQ(settings_path_under("", "TEMPDIR"), platform::join_path("Halvoro", "settings.json"));
}

// A folder of its own under the temporary folder, standing in for "APPDATA".
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number in the name keeps concurrent runs apart; the temporary-folder argument
        // is never used because a base is given.
        base_ = fs::temp_directory_path() /
                ("halvoro-settings-" + std::to_string(std::random_device{}()));
        fs::create_directories(base_);
        path_ = settings_path_under(base_.string(), "unused");
    }
    void TearDown() override { fs::remove_all(base_); }

    // "<no file>" marks a missing file so it can't be mistaken for empty content.
    std::string read_back() const { return platform::read_file(path_).value_or("<no file>"); }

    fs::path base_;
    std::string path_;
};

TEST_F(SettingsFile, NoFileLoadsTheDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_settings_from(path_), Settings{});
    // Loading must not create the Halvoro folder as a side effect.
    EXPECT_FALSE(fs::exists(base_ / "Halvoro"));
}

// Each file is rejected whole, with no key-by-key merge, and load leaves its bytes as they were;
// the rejected forms include a leading byte-order mark, a duplicate key, invalid UTF-8 and an
// array of five elements.
TEST_F(SettingsFile, AFileThatFailsToLoadGivesTheWholeDefaultAndStaysAsItIs) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"byte-order mark",
         "\xEF\xBB\xBF{\"keep_in_background\":false,\"launch_on_startup\":true}"},
        {"empty", ""},
        {"null", "null"},
        {"kill switch set but a required key missing",
         R"({"keep_in_background":false,"kill_switch":true})"},
        {"custom_dns twice",
         R"({"keep_in_background":false,"launch_on_startup":true,"custom_dns":"a","custom_dns":"b"})"},
        {"not UTF-8", "{\"keep_in_background\":false,\"launch_on_startup\":true,\"x\":\"\xff\"}"},
        {"five elements", R"([false,true,"",true,true])"},
    };
    // The folder is made once; every row then overwrites the same file.
    ASSERT_EQ(describe(platform::create_directories(platform::parent_path(path_))), "ok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(describe(platform::write_file(path_, c.content)), "ok");
        EXPECT_EQ(load_settings_from(path_), Settings{});
        EXPECT_EQ(read_back(), c.content);
    }
}

// An unknown key is read past and absent fields take their defaults; save writes the four known
// keys in fixed order, compactly, escaping quote and backslash and keeping spaces.
TEST_F(SettingsFile, SaveCreatesTheFoldersWritesCompactlyAndDropsUnknownKeys) {
    ASSERT_EQ(describe(platform::create_directories(platform::parent_path(path_))), "ok");
    ASSERT_EQ(describe(platform::write_file(
                  path_, R"({"launch_on_startup":true,"extra":[1],"keep_in_background":false})")),
              "ok");
    Settings settings = load_settings_from(path_);
    // Matches the saved key order: keep_in_background false, launch_on_startup true from the file,
    // custom_dns and kill_switch at their defaults.
    EXPECT_EQ(settings, (Settings{false, true, "", false}));

    settings.custom_dns = "  1.1.1.1 \"x\"\\";
    ASSERT_EQ(describe(save_settings_to(path_, settings)), "ok");
    EXPECT_EQ(read_back(), R"({"keep_in_background":false,"launch_on_startup":true,)"
                           R"("custom_dns":"  1.1.1.1 \"x\"\\","kill_switch":false})");
    EXPECT_EQ(load_settings_from(path_), settings);

    // A shorter record replaces the longer file whole.
    ASSERT_EQ(describe(save_settings_to(path_, Settings{})), "ok");
    EXPECT_EQ(read_back(), R"({"keep_in_background":true,"launch_on_startup":false,)"
                           R"("custom_dns":"","kill_switch":false})");

    // Two levels of missing folders above Halvoro check that save creates every missing parent,
    // not only the last.
    const std::string deep = platform::join_path(
        platform::join_path(base_.string(), "a"),
        platform::join_path(platform::join_path("b", "Halvoro"), "settings.json"));
    ASSERT_EQ(describe(save_settings_to(deep, settings)), "ok");
    EXPECT_EQ(load_settings_from(deep), settings);
}

// A link planted at the file or at its folder would steer the elevated program into
// overwriting another file.
TEST_F(SettingsFile, ALinkAtTheFileOrItsFolderIsRefusedAndItsTargetUntouched) {
    // victim stands for a file outside the settings folder; after each refused save it must still
    // read "victim".
    const fs::path target = base_ / "target";
    fs::create_directories(target);
    const fs::path victim = target / "settings.json";
    ASSERT_EQ(describe(platform::write_file(victim.string(), "victim")), "ok");
    const fs::path folder = fs::path(path_).parent_path();

    struct Case {
        const char* name;
        fs::path link;
        fs::path to;
        bool folder;
    };
    const Case cases[] = {
        {"link at the file", path_, victim, false},
        {"link at the folder", folder, target, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with nothing at the settings folder, removing the previous row's link or
        // folder.
        fs::remove_all(folder);
        std::error_code planted;
        if (c.folder) {
            fs::create_directory_symlink(c.to, c.link, planted);
        } else {
            fs::create_directories(folder);
            fs::create_symlink(c.to, c.link, planted);
        }
        // Link creation can need rights a system doesn't grant; GTEST_SKIP then ends the whole
        // test, so later rows are skipped too.
        if (planted || !fs::is_symlink(c.link)) {
            GTEST_SKIP() << "symbolic links are not available here";
        }
        const Status saved = save_settings_to(path_, Settings{false, true, "", true});
        ASSERT_FALSE(saved.has_value());
        // The error must carry the OS error number in the form " (os error N)".
        EXPECT_NE(saved.error().find(" (os error "), std::string::npos) << saved.error();
        EXPECT_EQ(platform::read_file(victim.string()).value_or(""), "victim");
    }
}

// other.json shares the file's data through the hard link; saving must put a new file at the path
// and leave other.json reading "other".
TEST_F(SettingsFile, AHardLinkedFileIsReplacedNotWrittenThrough) {
    const fs::path other = base_ / "other.json";
    ASSERT_EQ(describe(platform::write_file(other.string(), "other")), "ok");
    fs::create_directories(fs::path(path_).parent_path());
    std::error_code linked;
    fs::create_hard_link(other, path_, linked);
    if (linked) {
        GTEST_SKIP() << "hard links are not available here: " << linked.message();
    }
    ASSERT_EQ(describe(save_settings_to(path_, Settings{})), "ok");
    EXPECT_EQ(load_settings_from(path_), Settings{});
    EXPECT_EQ(platform::read_file(other.string()).value_or(""), "other");
}

TEST_F(SettingsFile, AFolderThatCannotBeMadeFailsWithTheWriteOsErrorText) {
    // A file where the "Halvoro" folder should be.
    const std::string blocker = platform::parent_path(path_);
    ASSERT_EQ(describe(platform::write_file(blocker, "not a folder")), "ok");
    const Status saved = save_settings_to(path_, Settings{false, true, "", true});
    ASSERT_FALSE(saved.has_value());
    // The save's error must equal the one a plain write to the same path gives, so the failure
    // surfaces as the write's OS error.
    EXPECT_EQ(describe(saved), describe(platform::write_file(path_, "x")));
    EXPECT_NE(saved.error().find(" (os error "), std::string::npos) << saved.error();
    // The blocking file must keep its content, so save doesn't remove it to make the folder.
    EXPECT_EQ(platform::read_file(blocker).value_or(""), "not a folder");
}

} // namespace
} // namespace halvoro::state
