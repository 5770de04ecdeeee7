/*
 * Finds the WebView2 runtime's client library and removes WEBVIEW2_* overrides from the process
 * environment. system_runtime_sources reads the fixed-folder variable once, clears the overrides,
 * and packs the registry reader and a file check into a RuntimeSources. find_runtime then uses the
 * fixed folder alone when one is set; otherwise it tries the registered folders and returns the
 * first library whose file exists. find_runtime sees the machine only through RuntimeSources, so
 * other sources can be passed in its place. runtime_build and fixed_runtime_folder are the
 * side-effect-free checks those steps rely on.
 */
#include "shell/desktop/win32/webview2_runtime.hpp"

#include "platform/system.hpp"
#include "platform/windows/wide.hpp"

#include <charconv>
#include <cwchar>
#include <string_view>
#include <vector>

#include <windows.h>

namespace halvoro::desktop::win32 {
namespace {

// Relative to the runtime's folder; find_runtime joins it to the fixed folder or to a registered
// folder alike.
constexpr char RUNTIME_LIBRARY[] = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Trailing separators are dropped first, so "C:\rt\131.0.2903.70\" and "C:\rt\131.0.2903.70" both
// give "131.0.2903.70"; text with no separator comes back whole.
std::string last_component(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    const auto sep = folder.find_last_of("\\/");
    return sep == std::string::npos ? folder : folder.substr(sep + 1);
}

std::optional<std::string> read_registered_folder(bool machine_wide) {
    HKEY key = nullptr;
    // The runtime's installer writes the 32-bit view, also on 64-bit Windows.
    if (::RegOpenKeyExW(machine_wide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                        RUNTIME_CLIENT_STATE_KEY, 0, KEY_READ | KEY_WOW64_32KEY,
                        &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The first read uses a MAX_PATH buffer. On ERROR_MORE_DATA, bytes holds the size the value
    // needs, and the buffer grows to that plus one character, so a value stored without a
    // terminator still fits: 600 bytes needed gives 301 characters.
    std::wstring value(MAX_PATH, L'\0');
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS status = ::RegQueryValueExW(key, RUNTIME_FOLDER_VALUE, nullptr, &type,
                                        reinterpret_cast<BYTE*>(value.data()), &bytes);
    if (status == ERROR_MORE_DATA) {
        value.resize(bytes / sizeof(wchar_t) + 1);
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status = ::RegQueryValueExW(key, RUNTIME_FOLDER_VALUE, nullptr, &type,
                                    reinterpret_cast<BYTE*>(value.data()), &bytes);
    }
    ::RegCloseKey(key);
    // Only string values count; an expandable string is passed on as stored, without expansion.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // bytes now counts what was written; stripping trailing nulls works whether the value was
    // stored with one terminator, several, or none.
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return platform::win::narrow(value);
}

} // namespace

// Skips past two dots and parses the digits after the second one, which must end the text or be
// followed by a dot. "131.0.2903.70" and "131.0.2903" give 2903, while "131.0", "131.0.x" and
// "131.0.2903a" give none, as does a number too large for long.
std::optional<long> runtime_build(const std::string& version) {
    std::size_t start = 0;
    for (int dots = 0; dots < 2; ++dots) {
        start = version.find('.', start);
        if (start == std::string::npos) {
            return std::nullopt;
        }
        ++start;
    }
    long build = 0;
    const char* first = version.data() + start;
    const char* last = version.data() + version.size();
    const auto [end, error] = std::from_chars(first, last, build);
    if (error != std::errc() || end == first || (end != last && *end != '.')) {
        return std::nullopt;
    }
    return build;
}

// A fixed folder, when one is given, decides alone: the registry is never tried after it fails,
// and an empty one, which system_runtime_sources sets when the program's folder is unknown, fails
// at once.
Result<FoundRuntime> find_runtime(const RuntimeSources& sources) {
    if (sources.fixed_folder) {
        if (sources.fixed_folder->empty()) {
            return fail(RUNTIME_NEEDED_TEXT);
        }
        const std::string library = platform::join_path(*sources.fixed_folder, RUNTIME_LIBRARY);
        if (!sources.file_exists(library)) {
            return fail(RUNTIME_NEEDED_TEXT);
        }
        return FoundRuntime{library, RUNTIME_TYPE_FIXED_VERSION};
    }
    // Machine-wide registration first, then the user's; one with no folder, an unparsable or
    // too-old build, or no library file is skipped, and the next is tried.
    for (const bool machine_wide : {true, false}) {
        const auto folder = sources.registered_folder(machine_wide);
        if (!folder || folder->empty()) {
            continue;
        }
        const auto build = runtime_build(last_component(*folder));
        if (!build || *build < MINIMUM_RUNTIME_BUILD) {
            continue;
        }
        std::string library = platform::join_path(*folder, RUNTIME_LIBRARY);
        if (sources.file_exists(library)) {
            return FoundRuntime{std::move(library), RUNTIME_TYPE_INSTALLED};
        }
    }
    return fail(RUNTIME_NEEDED_TEXT);
}

std::optional<std::string> fixed_runtime_folder(const std::string& value,
                                                const std::string& program_dir) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (value.empty() || separator(value.front()) || value.find(':') != std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = value;
    // Leading "./" or ".\" pieces are removed however often they repeat, so ".\./rt" becomes "rt";
    // only what remains is checked and joined.
    while (rest.starts_with(".\\") || rest.starts_with("./")) {
        rest.remove_prefix(2);
    }
    // Not ".." nor any other component of dots and blanks alone: Windows trims the dots and
    // blanks a component ends with, so ". ." or ".. " may come to mean the parent.
    for (std::string_view left = rest;;) {
        const auto end = left.find_first_of("\\/");
        const std::string_view component = left.substr(0, end);
        // A lone "." passes, as does an empty component from doubled or trailing separators; "..",
        // "..." or ". ." fail.
        if (component != "." && component.find_first_not_of(". ") == std::string_view::npos &&
            !component.empty()) {
            return std::nullopt;
        }
        if (end == std::string_view::npos) {
            break;
        }
        left.remove_prefix(end + 1);
    }
    // With an empty program_dir this still returns a value; system_runtime_sources then keeps only
    // an empty folder, never this path.
    return platform::join_path(program_dir, rest);
}

void remove_runtime_overrides() {
    constexpr std::wstring_view PREFIX = L"WEBVIEW2_";
    std::vector<std::wstring> names;
    // The block is a run of null-terminated "name=value" strings ended by an empty one, which is
    // what the loop walks.
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return;
    }
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\" name a drive's current folder, not a variable.
        const auto equals = text.find(L'=', 1);
        // equals >= PREFIX.size() keeps the nine-character compare inside the name; the final TRUE
        // makes the compare ignore case.
        if (equals != std::wstring_view::npos && equals >= PREFIX.size() &&
            ::CompareStringOrdinal(entry, static_cast<int>(PREFIX.size()), PREFIX.data(),
                                   static_cast<int>(PREFIX.size()), TRUE) == CSTR_EQUAL) {
            names.emplace_back(text.substr(0, equals));
        }
    }
    ::FreeEnvironmentStringsW(block);
    // Names are gathered first and removed only after the block is freed, so the environment is
    // not changed while it is being walked.
    for (const std::wstring& name : names) {
        ::SetEnvironmentVariableW(name.c_str(), nullptr);
    }
}

RuntimeSources system_runtime_sources() {
    // Runs once per process. The variable is read before the removal below, which deletes it too,
    // and later calls reuse this copy.
    static const std::optional<std::string> fixed_value = [] {
        auto value = platform::env_var(FIXED_RUNTIME_VARIABLE);
        remove_runtime_overrides();
        return value;
    }();
    RuntimeSources sources;
    if (const auto& value = fixed_value; value && !value->empty()) {
        // A value naming another place is ignored, as if unset. Without the program's folder
        // one inside it names nothing that can be trusted.
        const auto program_dir = platform::executable_dir();
        if (auto folder = fixed_runtime_folder(*value, program_dir ? *program_dir : "")) {
            // An empty folder, rather than none, when the program's folder is unknown, so
            // find_runtime fails instead of falling back to the registry.
            sources.fixed_folder = program_dir ? std::move(*folder) : std::string();
        }
    }
    sources.registered_folder = read_registered_folder;
    sources.file_exists = [](const std::string& path) { return platform::path_exists(path); };
    return sources;
}

} // namespace halvoro::desktop::win32
