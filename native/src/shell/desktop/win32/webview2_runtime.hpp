#pragma once

// Finding the installed Microsoft Edge WebView2 runtime the way its own loader does, with no
// loader library: a fixed-version folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER inside the
// program's folder, else the runtime's registration, machine-wide first, then the user's.

#include "common/result.hpp"

#include <functional>
#include <optional>
#include <string>

namespace halvoro::desktop::win32 {

// The registration key, read in the 32-bit registry view (KEY_WOW64_32KEY); its string value
// "EBWebView" is the runtime's folder, whose last component is the runtime's version.
inline constexpr wchar_t RUNTIME_CLIENT_STATE_KEY[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t RUNTIME_FOLDER_VALUE[] = L"EBWebView";
inline constexpr char FIXED_RUNTIME_VARIABLE[] = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// The first stable runtime release (third version component): it has every interface
// the window calls.
inline constexpr long MINIMUM_RUNTIME_BUILD = 622;

inline constexpr int RUNTIME_TYPE_INSTALLED = 0;
inline constexpr int RUNTIME_TYPE_FIXED_VERSION = 1;

// What the message box says when no usable runtime is there.
inline constexpr char RUNTIME_NEEDED_TEXT[] =
    "Halvoro necesita Microsoft Edge WebView2 Runtime para mostrar su ventana, y no está "
    "instalado o es demasiado antiguo.\n\nInstala Microsoft Edge WebView2 Runtime y vuelve a "
    "abrir Halvoro.";

// What the message box says when the runtime was there but its processes keep ending.
inline constexpr char RUNTIME_STOPPED_TEXT[] =
    "Microsoft Edge WebView2 Runtime ha dejado de funcionar varias veces seguidas y Halvoro no "
    "puede mostrar su ventana.\n\nVuelve a abrir Halvoro; si vuelve a ocurrir, reinstala "
    "Microsoft Edge WebView2 Runtime.";

struct RuntimeSources {
    // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, when set to a folder that fixed_runtime_folder
    // takes; empty when the program's own folder is unknown.
    std::optional<std::string> fixed_folder;
    // The "EBWebView" value under HKEY_LOCAL_MACHINE (machine_wide) or HKEY_CURRENT_USER.
    std::function<std::optional<std::string>(bool machine_wide)> registered_folder;
    std::function<bool(const std::string& path)> file_exists;
};

struct FoundRuntime {
    std::string library; // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
    int type = RUNTIME_TYPE_INSTALLED;
};

// The runtime's client library; RUNTIME_NEEDED_TEXT when there is none that can be used.
Result<FoundRuntime> find_runtime(const RuntimeSources& sources);

// The third component of a version text ("131.0.2903.70" gives 2903); none when it has none.
std::optional<long> runtime_build(const std::string& version);

// The folder inside the program's folder that a WEBVIEW2_BROWSER_EXECUTABLE_FOLDER value
// names; none for any value that could name another place. The program runs elevated, also
// started at sign-in, and any program of the user can set the variable (HKCU\Environment) to a
// folder of its own: so no drive or stream (no ':' at all, which also rules out "C:x"), no
// leading separator (a root, UNC or "\\?\" path), no ".." (nor a component Windows trims to
// it), either separator. Never relative to the current folder, which whoever starts the
// program chooses.
std::optional<std::string> fixed_runtime_folder(const std::string& value,
                                                const std::string& program_dir);

// This machine's registry, environment and files. The first call also takes every WEBVIEW2_*
// variable out of the program's environment, after reading WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// whose value later calls keep using: the runtime's client library and the browser processes
// it starts read such overrides (extra browser arguments among them), and any program of the
// user can set them. Event-loop thread.
RuntimeSources system_runtime_sources();

// Removes every variable whose name starts with WEBVIEW2_ (in any case, as Windows compares
// names) from the program's environment.
void remove_runtime_overrides();

} // namespace halvoro::desktop::win32
