// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for running the real
// Halvoro.exe under Wine. It behaves as the runtime does towards its caller (completions and
// events arrive later through the calling thread's message loop, never inside the call; the
// strings it hands out are CoTaskMemAlloc'ed; every event registration gets a token) and plays
// a scripted page once the window navigates, writing what it sees to the file named by
// HALVORO_FAKE_WEBVIEW2_LOG, one line per observation.
//
// It fails as the runtime is documented to: the call that asks for an environment or a
// control succeeds, and its completion brings the error HRESULT and no object. What fails is
// read from the process's environment, one item taken off each time, so that the lists hold
// across every load of this library (a new environment may load a new copy):
// HALVORO_FAKE_WEBVIEW2_ENVIRONMENT_RESULTS: HRESULTs the next environment creations end with.
// HALVORO_FAKE_WEBVIEW2_CONTROLLER_RESULTS: the same for the next control creations.
// HALVORO_FAKE_WEBVIEW2_PROCESS_FAILURES: after each play of the script, the next process that
//   fails: "browser" (its browser process exits), "renderer" (its renderer exits) or "hang:N"
//   (its renderer stops answering: reported N times, one turn of the loop apart, as the
//   runtime repeats the report until the renderer answers; a reload asked for meanwhile loads
//   the page once it answers; "hang" is one report).
// HALVORO_FAKE_WEBVIEW2_UPDATE_TO: a runtime folder that a failed environment creation
//   registers as the user's runtime before it completes, as a runtime updated meanwhile is.
//
// Calls that must not come from inside one of the runtime's handlers (closing a control,
// asking for an environment, reloading) and a message loop run inside a handler (a message
// box, a call out of the thread) are logged as "... inside a handler".
//
// DllCanUnloadNow agrees once none of its objects is alive and no job is pending; built with
// HALVORO_FAKE_WEBVIEW2_WITHOUT_UNLOAD_EXPORT it has no such export, and so gives no consent.

#include "fake_webview2_bases.hpp"
#include "platform/windows/wide.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;
using namespace halvoro::desktop::win32::webview2;
using namespace halvoro::desktop::win32::webview2::fake;

namespace {

using halvoro::platform::win::narrow;
using halvoro::platform::win::widen;

constexpr wchar_t LOCAL_PAGE[] = L"http://halvoro.localhost/index.html";

std::string env(const char* name) {
    char value[4096] = {};
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The first item of a comma-separated list in the process's environment, taken off it.
std::string take_next(const char* name) {
    const std::string list = env(name);
    if (list.empty()) {
        return "";
    }
    const auto comma = list.find(',');
    const std::string rest = comma == std::string::npos ? "" : list.substr(comma + 1);
    ::SetEnvironmentVariableA(name, rest.empty() ? nullptr : rest.c_str());
    return list.substr(0, comma);
}

HRESULT next_result(const char* name) {
    return static_cast<HRESULT>(std::strtoul(take_next(name).c_str(), nullptr, 0));
}

void log(const std::string& line) {
    const std::string path = env("HALVORO_FAKE_WEBVIEW2_LOG");
    if (path.empty()) {
        return;
    }
    if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

LPWSTR handed_out(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// ---- The calling thread's message loop ---------------------------------------------------

constexpr UINT WM_RUN_JOB = WM_APP + 40;
constexpr wchar_t LOOP_CLASS[] = L"FakeWebView2Loop";
HINSTANCE own_instance = nullptr; // each copy of the library registers its own window class
HWND loop_window = nullptr;
std::deque<std::function<void()>> jobs;
int handler_depth = 0; // handlers of the caller's on the stack, called from here
std::atomic<int> objects_alive{0};

void note_if_inside_a_handler(const char* what) {
    if (handler_depth > 0) {
        log(std::string(what) + " inside a handler");
    }
}

LRESULT CALLBACK loop_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_RUN_JOB && !jobs.empty()) {
        note_if_inside_a_handler("message loop");
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Runs `job` from the message loop of the thread that called in, after the call returned.
void later(std::function<void()> job) {
    if (loop_window == nullptr) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = loop_procedure;
        cls.hInstance = own_instance;
        cls.lpszClassName = LOOP_CLASS;
        ::RegisterClassW(&cls);
        loop_window = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, cls.hInstance, nullptr);
    }
    jobs.push_back(std::move(job));
    ::PostMessageW(loop_window, WM_RUN_JOB, 0, 0);
}

// Calls one of the caller's handlers. A job is left pending meanwhile, so that a message loop
// run inside the handler shows.
template <class Call> void in_handler(Call call) {
    later([] {});
    ++handler_depth;
    call();
    --handler_depth;
}

// ---- COM objects ---------------------------------------------------------------------------

template <class Base> class Com : public Base {
public:
    Com() { ++objects_alive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (::IsEqualIID(riid, IID_IUnknown) ||
            ::IsEqualIID(riid, __uuidof(typename Base::Interface))) {
            *out = static_cast<typename Base::Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    virtual ~Com() { --objects_alive; }

private:
    std::atomic<ULONG> refs_{1};
};

// A new object, holding the one reference it comes with (MinGW-w64's ComPtr::Attach adds one).
template <class T, class... Args> ComPtr<T> make(Args&&... args) {
    ComPtr<T> out;
    *out.GetAddressOf() = new T(std::forward<Args>(args)...);
    return out;
}

class Response final : public Com<UnimplementedWebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(content), status_(status), reason_(std::move(reason)),
          headers_(std::move(headers)) {}
    std::string read() const {
        std::string bytes;
        if (!content_) {
            return bytes;
        }
        content_->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        char chunk[4096];
        ULONG got = 0;
        while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0) {
            bytes.append(chunk, got);
        }
        return bytes;
    }
    ComPtr<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

class Request final : public Com<UnimplementedWebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = handed_out(uri_);
        return S_OK;
    }
    std::wstring uri_;
};

class ResourceArgs final : public Com<UnimplementedWebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return request_.CopyTo(request);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response_ = static_cast<Response*>(response);
        return S_OK;
    }
    ComPtr<Request> request_;
    ComPtr<Response> response_;
};

class MessageArgs final : public Com<UnimplementedWebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text)
        : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
        *value = handed_out(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        *value = handed_out(text_);
        return S_OK;
    }
    std::wstring source_;
    std::wstring text_;
};

class NavigationArgs final : public Com<UnimplementedNavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = handed_out(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Com<UnimplementedNewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = handed_out(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    std::wstring uri_;
    BOOL handled_ = FALSE;
};

class ProcessFailedArgs final : public Com<UnimplementedProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class Settings final : public Com<UnimplementedSettings> {
public:
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) override { return note("script", on); }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override {
        return note("web_messages", on);
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
        return note("dev_tools", on);
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override {
        return note("zoom_control", on);
    }

private:
    static HRESULT note(const char* name, BOOL on) {
        log(std::string("setting ") + name + "=" + (on ? "1" : "0"));
        return S_OK;
    }
};

// Event handlers by kind, each with the token it was given.
template <class Handler> struct Handlers {
    std::vector<std::pair<__int64, ComPtr<Handler>>> list;
    HRESULT add(Handler* handler, EventRegistrationToken* token, __int64& next) {
        token->value = ++next;
        list.emplace_back(token->value, handler);
        return S_OK;
    }
    template <class Args> void fire(ICoreWebView2* sender, Args* args) {
        const auto copy = list;
        for (const auto& [token, handler] : copy) {
            in_handler([&, h = handler] { h->Invoke(sender, args); });
        }
    }
};

class WebView;

class Environment final : public Com<UnimplementedEnvironment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        *out = make<Response>(content, status, reason, headers).Detach();
        return S_OK;
    }
};

class WebView final : public Com<UnimplementedWebView> {
public:
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = make<Settings>().Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log("navigate " + narrow(uri));
        const std::wstring target = uri;
        ComPtr<WebView> self(this);
        later([self, target] { self->play(target); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return navigation_.add(h, token, tokens_);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* token) override {
        return failures_.add(h, token, tokens_);
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        note_if_inside_a_handler("reload");
        log("reload");
        if (reports_left_ > 0) {
            reload_waiting_ = true; // a renderer that does not answer loads nothing
            return S_OK;
        }
        ComPtr<WebView> self(this);
        later([self] { self->play(self->address_); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        log("page received " + narrow(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return messages_.add(h, token, tokens_);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return new_windows_.add(h, token, tokens_);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
        return resources_.add(h, token, tokens_);
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        log("filter " + narrow(uri) + " " + std::to_string(context));
        filters_.push_back(uri);
        return S_OK;
    }

    bool closed = false;

private:
    // What the page does once loaded, one step per turn of the loop.
    void play(const std::wstring& address) {
        if (closed || !navigate_to(address)) {
            return;
        }
        address_ = address;
        const std::string page = request(address);
        // The script the page loads, by its absolute path.
        const auto src = page.find("src=\"/");
        if (src != std::string::npos) {
            const auto end = page.find('"', src + 5);
            request(L"http://halvoro.localhost" + widen(page.substr(src + 5, end - src - 5)));
        }
        request(L"http://halvoro.localhost/no/such/file.png");
        post(LOCAL_PAGE, LR"({"id":1,"cmd":"shell.window.show","args":{}})");
        post(LOCAL_PAGE, LR"({"id":2,"cmd":"cmd_get_settings","args":{}})");
        post(L"https://evil.example/index.html",
             LR"({"id":3,"cmd":"cmd_set_keep_in_background","args":{"value":true}})");
        navigate_to(L"https://evil.example/phish");
        navigate_to(L"mailto:soporte@halvoro.example?subject=Problema");
        navigate_to(L"javascript:alert(1)");
        open_window(L"https://halvoro.example/ayuda");
        open_window(L"http://halvoro.localhost/index.html");
        log("script done");
        const std::string next = take_next("HALVORO_FAKE_WEBVIEW2_PROCESS_FAILURES");
        const std::string failure = next.substr(0, next.find(':'));
        if (failure.empty() || closed) {
            return;
        }
        log(failure + " process failed");
        if (failure == "hang") {
            const auto count = next.find(':');
            reports_left_ = count == std::string::npos ? 1 : std::stoi(next.substr(count + 1));
            report_unresponsive();
            return;
        }
        const COREWEBVIEW2_PROCESS_FAILED_KIND kind =
            failure == "browser" ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                 : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
        failures_.fire(this, make<ProcessFailedArgs>(kind).Get());
    }

    // One report a turn until the renderer answers again.
    void report_unresponsive() {
        if (closed) {
            return;
        }
        if (reports_left_ == 0) {
            log("renderer answers");
            if (std::exchange(reload_waiting_, false)) {
                play(address_);
            }
            return;
        }
        --reports_left_;
        log("unresponsive report");
        failures_.fire(this, make<ProcessFailedArgs>(
                                 COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
                                 .Get());
        ComPtr<WebView> self(this);
        later([self] { self->report_unresponsive(); });
    }

    bool navigate_to(const std::wstring& uri) {
        auto args = make<NavigationArgs>(uri);
        navigation_.fire(this, args.Get());
        log("navigation " + narrow(uri) + " cancel=" + (args->cancel_ ? "1" : "0"));
        return !args->cancel_;
    }

    std::string request(const std::wstring& uri) {
        bool filtered = false;
        for (const auto& filter : filters_) {
            filtered =
                filtered || (filter.back() == L'*' &&
                             uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0);
        }
        if (!filtered) {
            log("resource " + narrow(uri) + " not filtered");
            return "";
        }
        auto args = make<ResourceArgs>(uri);
        resources_.fire(this, args.Get());
        if (!args->response_) {
            log("resource " + narrow(uri) + " no response");
            return "";
        }
        const std::string bytes = args->response_->read();
        log("resource " + narrow(uri) + " " + std::to_string(args->response_->status_) + " " +
            narrow(args->response_->reason_) + " [" + narrow(args->response_->headers_) + "] " +
            std::to_string(bytes.size()) + " bytes");
        return bytes;
    }

    void post(const std::wstring& source, const std::wstring& text) {
        messages_.fire(this, make<MessageArgs>(source, text).Get());
    }

    void open_window(const std::wstring& uri) {
        auto args = make<NewWindowArgs>(uri);
        new_windows_.fire(this, args.Get());
        log("new window " + narrow(uri) + " handled=" + (args->handled_ ? "1" : "0"));
    }

    __int64 tokens_ = 0;
    int reports_left_ = 0; // of a renderer that does not answer
    bool reload_waiting_ = false;
    std::wstring address_;
    std::vector<std::wstring> filters_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> failures_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
};

class Controller final : public Com<UnimplementedController> {
public:
    Controller() : view_(make<WebView>()) {}
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        log(std::string("visible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (bounds.right - bounds.left != width_) {
            width_ = bounds.right - bounds.left;
            log("bounds " + std::to_string(width_) + "x" +
                std::to_string(bounds.bottom - bounds.top));
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        if (!moved_) {
            moved_ = true;
            log("parent moved");
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        log("focus " + std::to_string(reason));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        note_if_inside_a_handler("close");
        log("close");
        view_->closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        return view_.CopyTo(view);
    }

private:
    ComPtr<WebView> view_;
    long width_ = -1;
    bool moved_ = false;
};

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    log(std::string("controller for ") + (::IsWindow(parent) ? "a window" : "no window") +
        (::IsWindowVisible(parent) ? ", shown" : ", hidden"));
    const HRESULT result = next_result("HALVORO_FAKE_WEBVIEW2_CONTROLLER_RESULTS");
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    later([keep, result] {
        if (FAILED(result)) {
            log("controller failed");
            in_handler([&] { keep->Invoke(result, nullptr); });
        } else {
            in_handler([&] { keep->Invoke(S_OK, make<Controller>().Get()); });
        }
    });
    return S_OK;
}

std::string own_path() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&own_path), &self);
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(self, path, MAX_PATH);
    return narrow(path);
}

// What the runtime's installer does when it updates: the registration names the new folder.
void register_runtime_folder(const std::string& folder) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER,
                          L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\"
                          L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                          0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring value = widen(folder);
    ::RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

} // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool check_running_instance, int runtime_type, LPCWSTR user_data_folder,
        IUnknown* environment_options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    note_if_inside_a_handler("environment creation");
    APTTYPE apartment{};
    APTTYPEQUALIFIER qualifier{};
    const bool sta = SUCCEEDED(::CoGetApartmentType(&apartment, &qualifier)) &&
                     (apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA);
    // What the runtime's own client library would read from the environment: its overrides.
    std::string overrides;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (::_wcsnicmp(entry, L"WEBVIEW2_", 9) == 0) {
                overrides += (overrides.empty() ? "" : ",") + narrow(entry);
            }
        }
        ::FreeEnvironmentStringsW(block);
    }
    log("overrides " + (overrides.empty() ? std::string("none") : overrides));
    log("create check=" + std::to_string(check_running_instance) +
        " type=" + std::to_string(runtime_type) +
        " folder=" + (user_data_folder != nullptr ? narrow(user_data_folder) : "") +
        " options=" + (environment_options != nullptr ? "some" : "none") +
        " apartment=" + (sta ? "sta" : "other"));
    const HRESULT result = next_result("HALVORO_FAKE_WEBVIEW2_ENVIRONMENT_RESULTS");
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
    later([keep, result] {
        if (FAILED(result)) {
            log("environment failed");
            if (const std::string update = take_next("HALVORO_FAKE_WEBVIEW2_UPDATE_TO");
                !update.empty()) {
                register_runtime_folder(update);
            }
            in_handler([&] { keep->Invoke(result, nullptr); });
        } else {
            in_handler([&] { keep->Invoke(S_OK, make<Environment>().Get()); });
        }
    });
    return S_OK;
}

#ifndef HALVORO_FAKE_WEBVIEW2_WITHOUT_UNLOAD_EXPORT
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return objects_alive == 0 && jobs.empty() ? S_OK : S_FALSE;
}
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID at_exit) {
    if (reason == DLL_PROCESS_ATTACH) {
        own_instance = instance;
        log("loaded " + own_path());
    } else if (reason == DLL_PROCESS_DETACH && at_exit == nullptr) {
        // Freed by the program: nothing of it may be left to call into it.
        log("unloaded " + own_path() + " with " + std::to_string(objects_alive.load()) +
            " objects and " + std::to_string(jobs.size()) + " jobs left");
        if (loop_window != nullptr) {
            ::DestroyWindow(loop_window);
            ::UnregisterClassW(LOOP_CLASS, own_instance);
        }
    }
    return TRUE;
}
