/*
 * Tests how the WebView2 runtime is found and how the process environment is guarded.
 * RuntimeSources supplies the registry lookup and the file check as callbacks, so find_runtime can
 * be given any mix of registrations and files. The machine-wide install is preferred and the
 * per-user one is the fallback; an install that is too old, missing its library or lacking a
 * version in its folder name is skipped. A fixed folder, when set, replaces both. Other tests
 * cover resolving that fixed folder only inside the program's folder, removing WEBVIEW2_ variables
 * from the environment, and reading the build number from a version.
 */
#include "shell/desktop/win32/webview2_runtime.hpp"

#include "platform/windows/wide.hpp"

#include <gtest/gtest.h>

#include <set>

#include <windows.h>

namespace halvoro::desktop::win32 {
namespace {

// Registered folders end in the runtime version, and the build is its third component; OLD, with
// build 361, is the one the tests expect to be refused as too old.
constexpr char MACHINE[] =
    "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70";
constexpr char USER[] =
    "C:\\Users\\ana\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
constexpr char OLD[] = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\80.0.361.48";
// A fixed folder carries no version in its name, yet the fixed-folder test expects it to be
// accepted.
constexpr char FIXED[] = "C:\\Program Files\\Halvoro\\Runtime";

std::string library_in(const std::string& folder) {
    // A folder counts as usable only when this library path inside it is among the existing files.
    return folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

// A registry and a disk with just the given registrations and files.
RuntimeSources sources(std::optional<std::string> machine, std::optional<std::string> user,
                       std::set<std::string> files) {
    RuntimeSources made;
    // True asks for the machine-wide registration and false for the user's; nullopt means not
    // registered, and an empty string means registered but empty.
    made.registered_folder = [=](bool machine_wide) { return machine_wide ? machine : user; };
    // The set is moved into the check, so each RuntimeSources keeps its own list of files that
    // exist.
    made.file_exists = [files = std::move(files)](const std::string& path) {
        return files.contains(path);
    };
    return made;
}

TEST(FindRuntime, TakesTheMachineWideRuntimeBeforeTheUsersOwn) {
    // Both installs are complete here, so the result shows the preference order alone.
    const auto found =
        find_runtime(sources(MACHINE, USER, {library_in(MACHINE), library_in(USER)}));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->library, library_in(MACHINE));
    // A registered runtime is reported as the installed type, unlike the fixed folder below.
    EXPECT_EQ(found->type, RUNTIME_TYPE_INSTALLED);
}

TEST(FindRuntime, FallsBackToTheUsersRuntimeWhenTheMachineHasNoneThatWorks) {
    struct Case {
        const char* name;
        std::optional<std::string> machine;
        std::set<std::string> files;
    };
    // Each case breaks the machine-wide install in a single way while the user's install stays
    // complete. The last case gives the library but a folder name with no version, which is still
    // skipped.
    const Case cases[] = {
        {"not_registered", std::nullopt, {library_in(USER)}},
        {"registered_empty", std::string(), {library_in(USER)}},
        {"too_old", std::string(OLD), {library_in(OLD), library_in(USER)}},
        {"library_missing", std::string(MACHINE), {library_in(USER)}},
        {"no_version_in_the_folder",
         std::string("C:\\EdgeWebView"),
         {library_in("C:\\EdgeWebView"), library_in(USER)}},
    };
    for (const auto& c : cases) {
        const auto found = find_runtime(sources(c.machine, USER, c.files));
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        EXPECT_EQ(found->library, library_in(USER)) << c.name;
    }
}

TEST(FindRuntime, RefusesWithTheInstallTextWhenNoRuntimeCanBeUsed) {
    struct Case {
        const char* name;
        RuntimeSources sources;
    };
    // registered_but_removed has both registrations, but neither library exists on disk.
    const Case cases[] = {
        {"none_registered", sources(std::nullopt, std::nullopt, {})},
        {"only_too_old", sources(OLD, std::nullopt, {library_in(OLD)})},
        {"registered_but_removed", sources(MACHINE, USER, {})},
    };
    for (const auto& c : cases) {
        const auto found = find_runtime(c.sources);
        ASSERT_FALSE(found) << c.name;
        // Every refusal carries the same install text, whatever the reason behind it.
        EXPECT_EQ(found.error(), RUNTIME_NEEDED_TEXT) << c.name;
    }
}

TEST(FindRuntime, UsesTheFixedFolderOfTheVariableInsteadOfTheRegistration) {
    auto with_fixed = sources(MACHINE, USER, {library_in(MACHINE), library_in(FIXED)});
    // With a fixed folder set, the complete machine-wide install is passed over.
    with_fixed.fixed_folder = FIXED;
    const auto found = find_runtime(with_fixed);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->library, library_in(FIXED));
    EXPECT_EQ(found->type, RUNTIME_TYPE_FIXED_VERSION);

    // A folder named but empty is not replaced by the installed runtime.
    auto empty_fixed = sources(MACHINE, USER, {library_in(MACHINE)});
    empty_fixed.fixed_folder = FIXED;
    // The failure shows that the registrations are not consulted once a fixed folder is named.
    EXPECT_FALSE(find_runtime(empty_fixed));
}

TEST(FindRuntime, RefusesAFixedFolderThatNamesNothing) {
    // What the variable gives when the program's own folder cannot be known.
    auto unknown = sources(MACHINE, USER, {library_in(MACHINE), library_in("")});
    // library_in("") is made to exist, so the refusal comes from the empty folder itself and not
    // from a missing file.
    unknown.fixed_folder = "";
    const auto found = find_runtime(unknown);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), RUNTIME_NEEDED_TEXT);
}

TEST(FixedRuntimeFolder, TakesARelativeFolderFromTheProgramsFolderNeverTheCurrentOne) {
    const std::string program = "C:\\Program Files\\Halvoro";
    struct Case {
        const char* value;
        std::string folder;
    };
    // A leading '.\' or './' is dropped, but forward slashes, inner single-dot parts, dots inside
    // names and a lone '.' are kept as written after one backslash.
    const Case cases[] = {
        {"Runtime", program + "\\Runtime"},
        {".\\Runtime", program + "\\Runtime"},
        {"./Runtime\\131.0.2903.70", program + "\\Runtime\\131.0.2903.70"},
        {"Runtime/x64/", program + "\\Runtime/x64/"},
        {"Runtime\\.\\x64", program + "\\Runtime\\.\\x64"},
        // Dots inside a name are only a name.
        {"..Runtime\\v1..2", program + "\\..Runtime\\v1..2"},
        {".", program + "\\."},
    };
    for (const Case& c : cases) {
        const auto folder = fixed_runtime_folder(c.value, program);
        ASSERT_TRUE(folder) << c.value;
        EXPECT_EQ(*folder, c.folder) << c.value;
    }
}

TEST(FixedRuntimeFolder, RefusesEveryValueThatCouldNameAPlaceOutsideTheProgramsFolder) {
    // The refused values fall into groups: a drive, root, UNC, device or long-path prefix; any
    // part that is '..' or that Windows would trim down to dots; a colon that opens a data stream;
    // and the empty string.
    const char* const values[] = {
        "D:\\Runtime",
        "d:/Runtime",
        "C:Runtime", // relative to that drive's current folder
        "\\\\server\\share\\Runtime",
        "//server/share/Runtime",
        "\\\\?\\C:\\Runtime",
        "\\\\?\\UNC\\server\\share",
        "\\\\.\\pipe\\x",
        "\\Runtime", // the current drive's root
        "/Runtime",
        "..",
        "..\\Runtime",
        "../Runtime",
        ".\\..\\Runtime",
        "Runtime\\..\\..\\Windows",
        "Runtime/../..",
        // Trimmed by Windows to what may climb.
        ".. \\Runtime",
        ". .\\Runtime",
        "...\\Runtime",
        "Runtime\\...",
        // Alternate data streams.
        "Runtime:hidden",
        "Runtime\\x64::$DATA",
        "",
    };
    // Each value must give nullopt, and the value is printed when one does not.
    for (const char* value : values) {
        const auto folder = fixed_runtime_folder(value, "C:\\Program Files\\Halvoro");
        EXPECT_EQ(folder, std::nullopt) << value;
    }
}

TEST(RuntimeOverrides, EveryWebView2VariableLeavesTheEnvironmentAndNoOther) {
    struct Variable {
        const wchar_t* name;
        bool stays;
    };
    // A name starting with WEBVIEW2_ in any case is removed, the bare prefix included; a name
    // without the underscore, or with the text later in the name, stays.
    const Variable variables[] = {
        {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", false},
        {L"webview2_user_data_folder", false}, // Windows compares names in any case
        {L"WEBVIEW2_", false},
        {L"WEBVIEW2", true},
        {L"WEBVIEW2X_FOLDER", true},
        {L"MY_WEBVIEW2_FOLDER", true},
    };
    for (const Variable& v : variables) {
        // Every variable is set first, so whether it is present afterwards shows only what
        // remove_runtime_overrides did.
        ASSERT_TRUE(::SetEnvironmentVariableW(v.name, L"C:\\Users\\ana\\evil"));
    }
    remove_runtime_overrides();
    for (const Variable& v : variables) {
        wchar_t value[64];
        // A return of 0 means the variable is absent, since every value set above is non-empty and
        // fits in 64 characters.
        const bool present = ::GetEnvironmentVariableW(v.name, value, 64) != 0;
        EXPECT_EQ(present, v.stays) << halvoro::platform::win::narrow(v.name);
        ::SetEnvironmentVariableW(v.name, nullptr);
    }
}

TEST(RuntimeBuild, ReadsTheThirdComponent) {
    // The build is the third dot-separated part, so '131.0.2903.70' gives 2903 and a three-part
    // version also works. A missing third part, or one containing any non-digit, gives nullopt.
    EXPECT_EQ(runtime_build("131.0.2903.70"), 2903);
    EXPECT_EQ(runtime_build("86.0.622"), 622);
    EXPECT_EQ(runtime_build("131.0"), std::nullopt);
    EXPECT_EQ(runtime_build("131.0.x.70"), std::nullopt);
    EXPECT_EQ(runtime_build("131.0.29a3.70"), std::nullopt);
}

} // namespace
} // namespace halvoro::desktop::win32
