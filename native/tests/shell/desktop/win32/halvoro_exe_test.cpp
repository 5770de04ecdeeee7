// The real Halvoro.exe under Wine with the fake WebView2 runtime, registered as the runtime
// registers itself (the per-user key, a folder laid out as the installed one), so that the
// program's own look-up finds it. The fake plays a scripted page and logs what it sees; the
// addresses handed to the system reach a recorder registered as their handler, which notes
// the process that started it.

#include "platform/windows/wide.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using halvoro::platform::win::narrow;
using halvoro::platform::win::widen;

constexpr wchar_t CLIENT_STATE_KEY[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t RUNTIME_VERSION[] = L"131.0.2903.70";

std::wstring own_dir() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

std::string read_file(const std::wstring& path) {
    std::ifstream in(narrow(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void set_string(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
                REGSAM view = 0) {
    HKEY k = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
}

struct Outcome {
    DWORD status = STILL_ACTIVE;
    bool shown = false;    // the window "main" was visible once the script had run
    std::string box_title; // of a message box the program showed
    std::string box_text;
};

struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
};

HWND find_window_of(DWORD pid, const wchar_t* cls) {
    Search search{pid, cls, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(hwnd, name, 64);
            if (owner == s->pid && ::lstrcmpW(name, s->cls) == 0) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The longest text of the dialog's children: the message box's message.
std::string dialog_text(HWND dialog) {
    std::wstring longest;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
            auto* best = reinterpret_cast<std::wstring*>(param);
            wchar_t text[2048] = {};
            ::GetWindowTextW(child, text, 2048);
            if (::lstrlenW(text) > static_cast<int>(best->size())) {
                *best = text;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&longest));
    return narrow(longest);
}

class HalvoroExe : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        work_ = std::wstring(temp) + L"halvoro-exe-" + std::to_wstring(::GetCurrentProcessId());
        for (const wchar_t* dir :
             {L"", L"\\appdata", L"\\appdata\\Halvoro", L"\\local", L"\\runtime",
              L"\\runtime\\Application", L"\\runtime\\Application\\131.0.2903.70",
              L"\\runtime\\Application\\131.0.2903.70\\EBWebView",
              L"\\runtime\\Application\\131.0.2903.70\\EBWebView\\x64"}) {
            ::CreateDirectoryW((work_ + dir).c_str(), nullptr);
        }
        runtime_folder_ = work_ + L"\\runtime\\Application\\" + RUNTIME_VERSION;
        ASSERT_TRUE(::CopyFileW(
            (own_dir() + L"\\EmbeddedBrowserWebView.dll").c_str(),
            (runtime_folder_ + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
        settings_ = work_ + L"\\appdata\\Halvoro\\settings.json";
        std::ofstream(narrow(settings_), std::ios::binary)
            << R"({"keep_in_background":false,"launch_on_startup":false})";
        // The addresses the program hands to the system go to the recorder. Wine reads the
        // handlers of the machine's classes only, so those are replaced for the test and put
        // back after it.
        const std::wstring recorder = L"\"" + own_dir() +
                                      L"\\halvoro_test_open_recorder.exe\" \"%1\" \"" + work_ +
                                      L"\\opened.log\"";
        for (const wchar_t* scheme : {L"mailto", L"http", L"https"}) {
            const std::wstring key = handler_key(scheme);
            wchar_t before[1024] = {};
            DWORD size = sizeof before;
            if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                               before, &size) == ERROR_SUCCESS) {
                handlers_before_.emplace_back(key, before);
            }
            set_string(HKEY_LOCAL_MACHINE, key, nullptr, recorder);
        }
        ::RegDeleteKeyExW(HKEY_CURRENT_USER, CLIENT_STATE_KEY, KEY_WOW64_32KEY, 0);
        exe_ = widen(HALVORO_EXE);
    }

    void TearDown() override {
        ::RegDeleteKeyExW(HKEY_CURRENT_USER, CLIENT_STATE_KEY, KEY_WOW64_32KEY, 0);
        for (const auto& [key, command] : handlers_before_) {
            set_string(HKEY_LOCAL_MACHINE, key, nullptr, command);
        }
        handlers_before_.clear();
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(work_), ignored);
    }

    void register_runtime() {
        set_string(HKEY_CURRENT_USER, CLIENT_STATE_KEY, L"EBWebView", runtime_folder_,
                   KEY_WOW64_32KEY);
    }

    // A runtime's client library in `folder`, laid out as the runtime's own: the fake, or its
    // build without DllCanUnloadNow. Its path.
    std::wstring place_runtime(const std::wstring& folder, bool unload_export = true) {
        for (const wchar_t* dir : {L"", L"\\EBWebView", L"\\EBWebView\\x64"}) {
            ::CreateDirectoryW((folder + dir).c_str(), nullptr);
        }
        const std::wstring library = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        const std::wstring built = own_dir() + (unload_export ? L"" : L"\\without-unload-export") +
                                   L"\\EmbeddedBrowserWebView.dll";
        EXPECT_TRUE(::CopyFileW(built.c_str(), library.c_str(), FALSE)) << narrow(library);
        return library;
    }

    // The program started from a copy in a folder of the test's own; that folder.
    std::wstring copy_program() {
        const std::wstring folder = work_ + L"\\program";
        ::CreateDirectoryW(folder.c_str(), nullptr);
        exe_ = folder + L"\\Halvoro.exe";
        EXPECT_TRUE(::CopyFileW(widen(HALVORO_EXE).c_str(), exe_.c_str(), FALSE));
        return folder;
    }

    // Starts the program, waits until the fake page has played its script, then closes the
    // window as its close button does (or answers a message box) and waits for the end.
    Outcome start_program(const std::vector<std::pair<const wchar_t*, std::wstring>>& extra = {}) {
        ::SetEnvironmentVariableW(L"APPDATA", (work_ + L"\\appdata").c_str());
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", (work_ + L"\\local").c_str());
        ::SetEnvironmentVariableW(L"HALVORO_FAKE_WEBVIEW2_LOG", (work_ + L"\\fake.log").c_str());
        for (const auto& [name, value] : extra) {
            ::SetEnvironmentVariableW(name, value.c_str());
        }
        std::wstring command = L"\"" + exe_ + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        Outcome outcome;
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process)) {
            ADD_FAILURE() << "Halvoro.exe did not start: " << ::GetLastError();
            return outcome;
        }
        for (const auto& [name, value] : extra) {
            ::SetEnvironmentVariableW(name, nullptr);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        bool closed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) {
                break;
            }
            if (HWND box = find_window_of(process.dwProcessId, L"#32770")) {
                // A box found while it is being made has no text yet: it is shown once its
                // controls are filled in.
                std::string text = ::IsWindowVisible(box) ? dialog_text(box) : std::string();
                if (text.empty()) {
                    continue;
                }
                wchar_t title[256] = {};
                ::GetWindowTextW(box, title, 256);
                outcome.box_title = narrow(title);
                outcome.box_text = std::move(text);
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                continue;
            }
            // A run whose browser process ends twice is ended by the program itself. The
            // page's commands run after the script's handlers have returned: the window is
            // shown once the reply to the first has reached the last page.
            const std::string text = log();
            const auto last_play = text.rfind("\nscript done\n");
            if (!closed && !ends_itself_ && count("script done") >= plays_expected_ &&
                text.find(R"(page received {"id":1,)", last_play) != std::string::npos) {
                if (HWND main = find_window_of(process.dwProcessId, L"HalvoroWindow")) {
                    outcome.shown = ::IsWindowVisible(main) != FALSE;
                    // Moved and made smaller, as the user might: the control follows.
                    ::SetWindowPos(main, nullptr, 20, 20, 700, 600, SWP_NOZORDER | SWP_NOACTIVATE);
                    ::PostMessageW(main, WM_CLOSE, 0, 0);
                    closed = true;
                }
            }
        }
        if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "Halvoro.exe did not end; its log:\n" << log();
            ::TerminateProcess(process.hProcess, 99);
            ::WaitForSingleObject(process.hProcess, 5000);
        }
        ::GetExitCodeProcess(process.hProcess, &outcome.status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return outcome;
    }

    std::string log() const { return read_file(work_ + L"\\fake.log"); }
    std::size_t count(const std::string& line) const {
        const std::string text = "\n" + log();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("\n" + line, at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    }
    // The addresses handed to the system, sorted, each with the process that started its
    // handler; once `expected` have come, or after a while. Each is recorded by a process of
    // its own, started by the desktop shell after the program asked, so they reach the file
    // late and in any order.
    std::vector<std::pair<std::string, std::string>> opened(std::size_t expected) const {
        std::vector<std::pair<std::string, std::string>> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            lines.clear();
            std::istringstream text(read_file(work_ + L"\\opened.log"));
            for (std::string line; std::getline(text, line);) {
                const auto tab = line.find('\t');
                lines.emplace_back(line.substr(0, tab),
                                   tab == std::string::npos ? "" : line.substr(tab + 1));
            }
        } while (lines.size() < expected && std::chrono::steady_clock::now() < deadline &&
                 (::Sleep(100), true));
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    bool logged(const std::string& line) const {
        std::string text = "\n";
        text += log();
        std::string wanted = "\n";
        wanted += line;
        wanted += '\n';
        return text.find(wanted) != std::string::npos;
    }

    static std::wstring handler_key(const wchar_t* scheme) {
        return std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command";
    }

    std::vector<std::pair<std::wstring, std::wstring>> handlers_before_;
    std::wstring work_;
    std::wstring exe_;
    std::wstring runtime_folder_;
    std::wstring settings_;
    std::size_t plays_expected_ = 1; // of the page's script, before the window is closed
    bool ends_itself_ = false;       // with a message box: the window is not closed
};

TEST_F(HalvoroExe, ShowsThePageOfTheInstalledRuntimeAndKeepsItInside) {
    register_runtime();
    const Outcome result = start_program();
    // The runtime makes its own "EBWebView" folder inside.
    const std::string user_data = narrow(work_) + "\\local\\com.halvoro.app";
    EXPECT_EQ(result.status, 0u) << log();
    EXPECT_TRUE(result.shown) << "shell.window.show from the page did not show the window";
    EXPECT_TRUE(result.box_text.empty()) << result.box_text;
    EXPECT_NE(::GetFileAttributesW(widen(user_data).c_str()), INVALID_FILE_ATTRIBUTES);

    const std::string expected_in_order[] = {
        "create check=1 type=0 folder=" + user_data + " options=none apartment=sta",
        "controller for a window, hidden",
        "setting script=1",
        "setting web_messages=1",
        "setting dev_tools=0",
        "setting zoom_control=0",
        "filter http://halvoro.localhost/* 0",
        "visible 1",
        "navigate http://halvoro.localhost/index.html",
        "navigation http://halvoro.localhost/index.html cancel=0",
    };
    std::size_t at = 0;
    const std::string text = log();
    for (const std::string& line : expected_in_order) {
        const auto found = text.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }

    // The page's files with the status, reason and type the Linux window sends.
    EXPECT_NE(text.find("resource http://halvoro.localhost/index.html 200 OK [Content-Type: "
                        "text/html] "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(".js 200 OK [Content-Type: text/javascript] "), std::string::npos) << text;
    EXPECT_EQ(text.find("bytes", text.find(".js 200 OK")) - text.find(".js 200 OK") > 40, true);
    // A path with no file of its own gets the page, as the lookup falls back to index.html.
    EXPECT_NE(text.find("resource http://halvoro.localhost/no/such/file.png 200 OK [Content-Type: "
                        "text/html] "),
              std::string::npos)
        << text;

    // Replies reach the page; the other origin's call was refused and never ran.
    EXPECT_TRUE(logged(R"(page received {"id":1,"ok":true,"value":null})")) << text;
    EXPECT_NE(text.find(R"(page received {"id":2,"ok":true,"value":{"keep_in_background":false)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(logged(
        R"(page received {"id":3,"ok":false,"error":"Command cmd_set_keep_in_background not allowed by ACL"})"))
        << text;
    EXPECT_EQ(read_file(settings_), R"({"keep_in_background":false,"launch_on_startup":false})");

    // Never leaves the page: other origins and mail go to the system, the rest nowhere.
    EXPECT_TRUE(logged("navigation https://evil.example/phish cancel=1")) << text;
    EXPECT_TRUE(logged("navigation mailto:soporte@halvoro.example?subject=Problema cancel=1"))
        << text;
    EXPECT_TRUE(logged("navigation javascript:alert(1) cancel=1")) << text;
    EXPECT_TRUE(logged("new window https://halvoro.example/ayuda handled=1")) << text;
    EXPECT_TRUE(logged("new window http://halvoro.localhost/index.html handled=1")) << text;
    // Opened by the desktop shell's process, not by the elevated program.
    using Opened = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(opened(3),
              (Opened{{"https://evil.example/phish", "explorer.exe"},
                      {"https://halvoro.example/ayuda", "explorer.exe"},
                      {"mailto:soporte@halvoro.example?subject=Problema", "explorer.exe"}}));

    // The control follows the window's client area and place.
    const auto first_bounds = text.find("\nbounds ");
    ASSERT_NE(first_bounds, std::string::npos) << text;
    EXPECT_NE(text.find("\nbounds ", first_bounds + 1), std::string::npos) << text;
    EXPECT_TRUE(logged("parent moved")) << text;

    // Shown: the control took the focus; closed with its window.
    EXPECT_NE(text.find("focus 0"), std::string::npos) << text;
    EXPECT_TRUE(logged("close")) << text;
    // The page's commands and the opening of addresses ran after the handlers had returned.
    EXPECT_EQ(text.find("inside a handler"), std::string::npos) << text;
}

TEST_F(HalvoroExe, LoadsTheRuntimeFolderOfTheVariableOnlyFromInsideTheProgramsFolder) {
    struct Case {
        const char* name;
        std::wstring value;
        bool registered; // the installed runtime
        bool taken;      // else the registered runtime is used
    };
    const Case cases[] = {
        {"inside", L"runtime-fixed", false, true},
        {"inside_before_the_registration", L".\\runtime-fixed", true, true},
        // Folders any program of the user could choose.
        {"absolute", work_ + L"\\outside", true, false},
        {"climbing", L"..\\outside", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::wstring program = copy_program();
        const std::wstring inside = place_runtime(program + L"\\runtime-fixed");
        const std::wstring outside = place_runtime(work_ + L"\\outside");
        if (c.registered) {
            register_runtime();
        }
        // Beside it, an override the runtime would read: the browser's own arguments.
        const Outcome result = start_program(
            {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", c.value},
             {L"webview2_additional_browser_arguments", L"--remote-debugging-port=9222"}});
        const std::string text = log();
        EXPECT_EQ(result.status, 0u) << text;
        EXPECT_TRUE(result.shown) << text;
        EXPECT_TRUE(logged("overrides none")) << text;
        EXPECT_EQ(count("overrides "), count("overrides none"))
            << "the runtime saw an override: " << text;
        EXPECT_EQ(text.find("loaded " + narrow(outside)), std::string::npos) << text;
        const std::wstring used =
            c.taken ? inside : runtime_folder_ + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        EXPECT_TRUE(logged("loaded " + narrow(used))) << text;
        EXPECT_NE(text.find(c.taken ? "create check=1 type=1 " : "create check=1 type=0 "),
                  std::string::npos)
            << text;
    }
}

TEST_F(HalvoroExe, WithoutTheRuntimeSaysSoAndEndsWithStatusOne) {
    const Outcome result = start_program();
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.box_title, "Halvoro");
    EXPECT_NE(result.box_text.find("necesita Microsoft Edge WebView2 Runtime"), std::string::npos)
        << result.box_text;
    EXPECT_NE(result.box_text.find("Instala Microsoft Edge WebView2 Runtime"), std::string::npos)
        << result.box_text;
    EXPECT_EQ(log(), "") << "a runtime was used";
}

TEST_F(HalvoroExe, ARuntimeThatCannotMakeItsEnvironmentIsReportedWithItsError) {
    register_runtime();
    ends_itself_ = true;
    // Once more from a new environment, then the message.
    const Outcome result =
        start_program({{L"HALVORO_FAKE_WEBVIEW2_ENVIRONMENT_RESULTS", L"0x80070005,0x80070005"}});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.box_title, "Halvoro");
    EXPECT_NE(result.box_text.find("0x80070005"), std::string::npos) << result.box_text;
    EXPECT_NE(result.box_text.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
    EXPECT_EQ(count("create "), 2u) << log();
    EXPECT_EQ(log().find("inside a handler"), std::string::npos) << log();
}

TEST_F(HalvoroExe, ServesThePageAfterTheRuntimeFailedToMakeItsControlOrEnvironment) {
    struct Case {
        const char* name;
        const wchar_t* variable;
        const wchar_t* results;
        std::size_t environments; // asked for
        std::size_t controls;     // asked for
    };
    const Case cases[] = {
        // A passing failure: asked for again in the same environment.
        {"controller_once", L"HALVORO_FAKE_WEBVIEW2_CONTROLLER_RESULTS", L"0x80004005", 1, 2},
        {"controller_twice", L"HALVORO_FAKE_WEBVIEW2_CONTROLLER_RESULTS", L"0x80004005,0x80004005",
         1, 3},
        // ERROR_INVALID_STATE: a new environment at once.
        {"controller_invalid_state", L"HALVORO_FAKE_WEBVIEW2_CONTROLLER_RESULTS", L"0x8007139F", 2,
         2},
        // Failing in every try of one environment: a new environment.
        {"controller_thrice", L"HALVORO_FAKE_WEBVIEW2_CONTROLLER_RESULTS",
         L"0x80004005,0x80004005,0x80004005", 2, 4},
        {"environment_once", L"HALVORO_FAKE_WEBVIEW2_ENVIRONMENT_RESULTS", L"0x80004005", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        register_runtime();
        const Outcome result = start_program({{c.variable, c.results}});
        const std::string text = log();
        EXPECT_EQ(result.status, 0u) << text;
        EXPECT_TRUE(result.shown) << text;
        EXPECT_TRUE(result.box_text.empty()) << result.box_text;
        EXPECT_EQ(count("create "), c.environments) << text;
        EXPECT_EQ(count("controller for "), c.controls) << text;
        EXPECT_NE(text.find("resource http://halvoro.localhost/index.html 200 OK"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(logged(R"(page received {"id":1,"ok":true,"value":null})")) << text;
        EXPECT_EQ(text.find("inside a handler"), std::string::npos) << text;
    }
}

TEST_F(HalvoroExe, SaysWhyWhenTheControlCannotBeMadeFromANewEnvironmentEither) {
    register_runtime();
    ends_itself_ = true;
    const Outcome result =
        start_program({{L"HALVORO_FAKE_WEBVIEW2_CONTROLLER_RESULTS",
                        L"0x80004005,0x80004005,0x80004005,0x80004005,0x80004005,0x80004005"}});
    EXPECT_EQ(result.status, 1u) << log();
    EXPECT_EQ(result.box_title, "Halvoro");
    EXPECT_NE(result.box_text.find("0x80004005"), std::string::npos) << result.box_text;
    EXPECT_EQ(count("create "), 2u) << log();
    EXPECT_EQ(count("controller for "), 6u) << log();
    EXPECT_EQ(log().find("inside a handler"), std::string::npos) << log();
}

TEST_F(HalvoroExe, ANewEnvironmentComesFromTheRuntimeInstalledSinceAndTheOldOneIsFreedIfItAgrees) {
    struct Case {
        const char* name;
        bool unload_export; // of the old library
    };
    for (const Case c : {Case{"agrees", true}, Case{"cannot_say", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A second runtime folder, which the failing creation registers, as an update in the
        // background does.
        const std::wstring updated = work_ + L"\\runtime\\Application\\132.0.2957.106";
        const std::wstring old_library = place_runtime(runtime_folder_, c.unload_export);
        const std::wstring new_library = place_runtime(updated);
        register_runtime();
        const Outcome result =
            start_program({{L"HALVORO_FAKE_WEBVIEW2_ENVIRONMENT_RESULTS", L"0x80004005"},
                           {L"HALVORO_FAKE_WEBVIEW2_UPDATE_TO", updated}});
        const std::string text = log();
        EXPECT_EQ(result.status, 0u) << text;
        EXPECT_TRUE(result.shown) << text;
        const auto loaded_new = text.find("loaded " + narrow(new_library) + "\n");
        ASSERT_NE(loaded_new, std::string::npos) << text;
        EXPECT_TRUE(logged(R"(page received {"id":1,"ok":true,"value":null})")) << text;
        const auto freed_old = text.find("unloaded " + narrow(old_library) + " with ");
        if (!c.unload_export) {
            // Its threads or window procedures may still run: unmapping it could crash.
            EXPECT_EQ(freed_old, std::string::npos) << text;
            continue;
        }
        // Only once the new one is in use, with nothing of the old one left.
        ASSERT_NE(freed_old, std::string::npos) << text;
        EXPECT_GT(freed_old, loaded_new) << text;
        EXPECT_NE(text.find(" with 0 objects and 0 jobs left", freed_old), std::string::npos)
            << text;
    }
}

TEST_F(HalvoroExe, ReloadsThePageWhenItsRendererFailsAndMakesTheControlAnewWhenItKeepsFailing) {
    struct Case {
        const char* name;
        const wchar_t* failures;
        std::size_t plays;        // of the page
        std::size_t reloads;      // asked for
        std::size_t environments; // asked for
        std::size_t unresponsive; // reports the runtime made
    };
    const Case cases[] = {
        {"renderer_exited", L"renderer", 2, 1, 1, 0},
        {"renderer_unresponsive", L"hang", 2, 1, 1, 1},
        // Reported again and again until the renderer answers: one spell, one reload.
        {"renderer_unresponsive_for_a_while", L"hang:6", 2, 1, 1, 6},
        {"renderer_unresponsive_again_and_again", L"hang:3,hang:3,hang:3,hang:3", 5, 4, 1, 12},
        // The third exit in a minute: made anew instead.
        {"renderer_keeps_exiting", L"renderer,renderer,renderer", 4, 2, 2, 0},
        // Its browser process gone: made anew, each time.
        {"browser_exited", L"browser", 2, 0, 2, 0},
        {"browser_exited_twice", L"browser,browser", 3, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        register_runtime();
        plays_expected_ = c.plays;
        const Outcome result =
            start_program({{L"HALVORO_FAKE_WEBVIEW2_PROCESS_FAILURES", c.failures}});
        const std::string text = log();
        EXPECT_EQ(result.status, 0u) << text;
        EXPECT_TRUE(result.box_text.empty()) << result.box_text;
        EXPECT_EQ(count("unresponsive report"), c.unresponsive) << text;
        EXPECT_EQ(count("script done"), c.plays) << text;
        EXPECT_EQ(count("reload"), c.reloads) << text;
        EXPECT_EQ(count("create "), c.environments) << text;
        // The old control closed, and the new one made, after the handler had returned.
        EXPECT_EQ(count("close"), c.environments) << text;
        EXPECT_EQ(text.find("inside a handler"), std::string::npos) << text;
    }
}

TEST_F(HalvoroExe, SaysTheRuntimeStoppedWorkingWhenItsBrowserProcessKeepsEnding) {
    register_runtime();
    ends_itself_ = true;
    const Outcome result =
        start_program({{L"HALVORO_FAKE_WEBVIEW2_PROCESS_FAILURES", L"browser,browser,browser"}});
    const std::string text = log();
    // Made anew twice, the page loaded each time; the third end within minutes is the last.
    EXPECT_EQ(count("create "), 3u) << text;
    EXPECT_EQ(count("navigate http://halvoro.localhost/index.html"), 3u) << text;
    EXPECT_EQ(result.status, 1u) << text;
    EXPECT_EQ(result.box_title, "Halvoro");
    EXPECT_NE(result.box_text.find("ha dejado de funcionar"), std::string::npos) << result.box_text;
    EXPECT_EQ(result.box_text.find("no está instalado"), std::string::npos) << result.box_text;
    EXPECT_EQ(text.find("inside a handler"), std::string::npos) << text;
}

// A second start while the first sits hidden in the tray: the second ends with status 0
// before it makes a window, and the first shows its window.
class HalvoroExeSecondStart : public HalvoroExe {
protected:
    PROCESS_INFORMATION launch() {
        ::SetEnvironmentVariableW(L"APPDATA", (work_ + L"\\appdata").c_str());
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", (work_ + L"\\local").c_str());
        ::SetEnvironmentVariableW(L"HALVORO_FAKE_WEBVIEW2_LOG", (work_ + L"\\fake.log").c_str());
        ::SetEnvironmentVariableW(L"HALVORO_TEST_OPENED_LOG", (work_ + L"\\opened.log").c_str());
        std::wstring command = L"\"" + widen(HALVORO_EXE) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &process))
            << ::GetLastError();
        return process;
    }

    // Bounded: what does not happen in time fails the test.
    template <class Done> static bool wait_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static DWORD end_of(const PROCESS_INFORMATION& process) {
        DWORD status = STILL_ACTIVE;
        if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.hProcess, 99);
            ::WaitForSingleObject(process.hProcess, 5000);
        }
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return status;
    }
};

TEST_F(HalvoroExeSecondStart, EndsWithStatusZeroAndTheFirstShowsItsWindow) {
    register_runtime();
    std::ofstream(narrow(settings_), std::ios::binary)
        << R"({"keep_in_background":true,"launch_on_startup":false})";
    const PROCESS_INFORMATION first = launch();
    // A failed step leaves no copy running into the next case.
    struct Ender {
        const PROCESS_INFORMATION& process;
        bool ended = false;
        ~Ender() {
            if (!ended) {
                ::TerminateProcess(process.hProcess, 99);
                end_of(process);
            }
        }
    } ender{first};
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] {
        main = log().find("script done") != std::string::npos
                   ? find_window_of(first.dwProcessId, L"HalvoroWindow")
                   : nullptr;
        return main != nullptr && ::IsWindowVisible(main);
    })) << log();
    // Closed while keeping in background is on: hidden, in the tray.
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }));

    EXPECT_EQ(end_of(launch()), 0u);
    EXPECT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }))
        << "the first copy did not show its window";
    const std::string text = log();
    std::size_t creates = 0;
    for (std::size_t at = 0; (at = text.find("create check=", at)) != std::string::npos; ++at) {
        ++creates;
    }
    EXPECT_EQ(creates, 1u) << "the second start made a web view:\n" << text;

    // The tray's "Salir" (the menu's sixth entry) ends the first copy with status 0.
    HWND tray = find_window_of(first.dwProcessId, L"HalvoroTray");
    ASSERT_NE(tray, nullptr);
    ::PostMessageW(tray, WM_COMMAND, 1000 + 5, 0);
    ender.ended = true;
    EXPECT_EQ(end_of(first), 0u) << log();
}

} // namespace
