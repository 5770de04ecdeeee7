// The page in a Microsoft Edge WebView2 control, through the installed runtime's own client
// library (no loader library, no SDK). Everything here runs on the event-loop thread: the
// runtime calls its completions and events from that thread's message loop and refuses calls
// from any other. What a handler of the runtime asks for beyond answering it (a message box,
// opening an address, the page's commands, closing or making a control) runs from the loop
// after the handler has returned: the runtime's handlers must not nest a message loop, and a
// control must not be closed inside its own handler.

#include "shell/desktop/win32/web_view.hpp"
#include "shell/desktop/win32/webview2_abi.hpp"
#include "shell/desktop/win32/webview2_failures.hpp"
#include "shell/desktop/win32/webview2_runtime.hpp"

#include "platform/clock.hpp"
#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"
#include "shell/fatal.hpp"
#include "shell/navigation.hpp"
#include "shell/origin.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <objbase.h>
#include <shlwapi.h>
#include <string>
#include <utility>
#include <vector>
#include <wrl/client.h>

namespace halvoro::desktop::win32 {
namespace {

using Microsoft::WRL::ComPtr;
using namespace webview2;

// A control whose creation failed is asked for again after a pause, up to this many times in
// one environment (the runtime reports passing failures for elevated programs and right after
// sign-in); then, or at once when the runtime answers ERROR_INVALID_STATE, the runtime is
// looked up again and started from a new environment. That is done once per failure; when the
// new one fails too, the program says so and ends.
constexpr int CONTROLLER_ATTEMPTS = 3;
constexpr int ENVIRONMENT_ATTEMPTS = 2;
constexpr std::chrono::milliseconds RETRY_PAUSE{200};

constexpr wchar_t WORK_WINDOW_CLASS[] = L"HalvoroWebViewWork";
constexpr UINT WM_RUN_WORK = WM_APP + 1;

// Under the user's local application data, named after the application identifier; the
// runtime keeps its profile in an "EBWebView" folder it makes inside. It cannot write a folder
// beside the program (Program Files).
constexpr char USER_DATA_FOLDER[] = "com.halvoro.app";

// Takes over the reference a new object comes with (MinGW-w64's ComPtr::Attach adds one of its
// own, and the object would never be freed).
template <class T> ComPtr<T> adopt(T* object) {
    ComPtr<T> out;
    *out.GetAddressOf() = object;
    return out;
}

// A message box, then exit status 1: without the runtime the program has no window to offer.
// Never called from inside a handler of the runtime.
[[noreturn]] void refuse_to_start(const std::string& text) {
    ::MessageBoxW(nullptr, platform::win::widen(text).c_str(), L"Halvoro",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    shell::end_process(1);
}

std::string runtime_failed_text(HRESULT code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return std::string("No se pudo iniciar Microsoft Edge WebView2 Runtime (error ") + hex +
           ").\n\nHalvoro necesita Microsoft Edge WebView2 Runtime: instálalo o reinstálalo y "
           "vuelve a abrir Halvoro.";
}

std::string taken(LPWSTR text) {
    std::string out = text != nullptr ? platform::win::narrow(text) : std::string();
    ::CoTaskMemFree(text);
    return out;
}

std::wstring user_data_folder() {
    std::string base = platform::env_var("LOCALAPPDATA").value_or("");
    if (base.empty()) {
        base = platform::temp_dir();
    }
    const std::wstring folder = platform::win::widen(platform::join_path(base, USER_DATA_FOLDER));
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Work for the loop, run after the handler that asked for it has returned: posted messages
// (in order) and timers of a hidden message-only window. What is still pending when it goes
// never runs.
class LoopWork {
public:
    LoopWork() {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = &LoopWork::procedure;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = WORK_WINDOW_CLASS;
        if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            shell::fatal("failed to register the web view's work window: " +
                         platform::last_os_error_text());
        }
        window_ = ::CreateWindowExW(0, WORK_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), this);
        if (window_ == nullptr) {
            shell::fatal("failed to create the web view's work window: " +
                         platform::last_os_error_text());
        }
    }
    LoopWork(const LoopWork&) = delete;
    LoopWork& operator=(const LoopWork&) = delete;
    ~LoopWork() { ::DestroyWindow(window_); }

    void post(std::function<void()> work) {
        posted_.push_back(std::move(work));
        ::PostMessageW(window_, WM_RUN_WORK, 0, 0);
    }
    void after(std::chrono::milliseconds pause, std::function<void()> work) {
        const UINT_PTR id = next_timer_++;
        timed_.emplace(id, std::move(work));
        ::SetTimer(window_, id, static_cast<UINT>(pause.count()), nullptr);
    }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(
                                    reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        }
        auto* self = reinterpret_cast<LoopWork*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        std::function<void()> work;
        if (self != nullptr && message == WM_RUN_WORK && !self->posted_.empty()) {
            work = std::move(self->posted_.front());
            self->posted_.pop_front();
        } else if (self != nullptr && message == WM_TIMER) {
            ::KillTimer(hwnd, wparam);
            if (const auto found = self->timed_.find(wparam); found != self->timed_.end()) {
                work = std::move(found->second);
                self->timed_.erase(found);
            }
        } else {
            if (message == WM_NCDESTROY) {
                ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            }
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        }
        // The work may end the web view and with it this window: nothing of `self` after it.
        if (work) {
            work();
        }
        return 0;
    }

    HWND window_ = nullptr;
    std::deque<std::function<void()>> posted_;
    std::map<UINT_PTR, std::function<void()>> timed_;
    UINT_PTR next_timer_ = 1;
};

// One load of the runtime's client library. Every handler of ours that the runtime holds
// keeps it; an old one is freed only once nothing here holds it (no handler, no object of the
// runtime) and the library itself agrees, from the loop, never from inside its own code. One
// still in use when the web view goes stays loaded.
struct RuntimeLibrary {
    HMODULE module = nullptr;
    CreateWebViewEnvironmentWithOptionsInternal create = nullptr;
    int type = RUNTIME_TYPE_INSTALLED;
};

// The runtime as it is installed now: looked up anew each time, so that a runtime updated
// while the program runs is the one a new environment comes from.
Result<std::shared_ptr<RuntimeLibrary>> load_runtime() {
    auto found = find_runtime(system_runtime_sources());
    if (!found) {
        return fail(found.error());
    }
    HMODULE module = ::LoadLibraryExW(platform::win::widen(found->library).c_str(), nullptr,
                                      LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return fail(runtime_failed_text(HRESULT_FROM_WIN32(::GetLastError())));
    }
    auto* create =
        reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternal>(reinterpret_cast<void*>(
            ::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr) {
        ::FreeLibrary(module);
        return fail(RUNTIME_NEEDED_TEXT);
    }
    return std::make_shared<RuntimeLibrary>(RuntimeLibrary{module, create, found->type});
}

// Whether the library agrees to be unloaded. One that cannot say (no DllCanUnloadNow) may
// still run threads or window procedures of its own: unmapping it would crash the program.
bool library_lets_go(HMODULE module) {
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto* can_unload = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
    return can_unload != nullptr && can_unload() == S_OK;
}

class WebView2Host;

// What the runtime's callbacks reach the host through; cut when the host goes, since the
// runtime may still call a handler of a web view that is being closed.
struct Link {
    WebView2Host* host = nullptr;
};

void handler_released(const std::shared_ptr<Link>& link);

// A completion or event handler calling one method of the host. The runtime only calls
// Invoke, so it answers QueryInterface for IUnknown and its own interface.
template <class Interface, class A, class B> class Callback final : public Interface {
public:
    using Method = HRESULT (WebView2Host::*)(A, B);
    Callback(std::shared_ptr<Link> link, std::shared_ptr<RuntimeLibrary> library, Method method)
        : link_(std::move(link)), library_(std::move(library)), method_(method) {}
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback() { handler_released(link_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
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
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
        WebView2Host* host = link_->host;
        return host != nullptr ? (host->*method_)(a, b) : S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::shared_ptr<Link> link_;
    std::shared_ptr<RuntimeLibrary> library_;
    Method method_;
};

class WebView2Host final : public WebView {
public:
    WebView2Host(WebViewSetup setup, std::shared_ptr<platform::Clock> clock)
        : setup_(std::move(setup)), failures_(std::move(clock)), link_(std::make_shared<Link>()) {
        link_->host = this;
    }
    WebView2Host(const WebView2Host&) = delete;
    WebView2Host& operator=(const WebView2Host&) = delete;
    ~WebView2Host() override {
        link_->host = nullptr;
        close();
    }

    // Looks the runtime up and asks it for an environment; the control follows in
    // on_environment. Never from inside a handler of the runtime.
    void start_environment() {
        auto loaded = load_runtime();
        if (!loaded) {
            give_up(loaded.error());
            return;
        }
        if (library_ && library_->module == (*loaded)->module) {
            ::FreeLibrary((*loaded)->module); // the same library, loaded once more
        } else {
            // The one before stays loaded until nothing of it is alive.
            if (library_) {
                retired_.push_back(std::move(library_));
                loop_.post([this] { free_retired_libraries(); });
            }
            library_ = std::move(*loaded);
        }
        controller_attempts_ = 0;
        const HRESULT started =
            library_->create(true, library_->type, user_data_folder().c_str(), nullptr,
                             callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                 &WebView2Host::on_environment)
                                 .Get());
        if (FAILED(started)) {
            start_again(started);
        }
    }

    void navigate(const std::string& url) override {
        url_ = url;
        if (view_) {
            view_->Navigate(platform::win::widen(url).c_str());
        }
    }
    void fit(const RECT& client) override {
        bounds_ = client;
        if (controller_) {
            controller_->put_Bounds(client);
        }
    }
    void moved() override {
        if (controller_) {
            controller_->NotifyParentWindowPositionChanged();
        }
    }
    void focus() override {
        focus_wanted_ = true;
        if (controller_) {
            controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
    }
    void post_to_page(const std::string& text) override {
        if (view_) {
            view_->PostWebMessageAsString(platform::win::widen(text).c_str());
        }
    }

    // A handler of ours that the runtime held is gone: a retired library may be free now.
    void on_handler_released() {
        if (!retired_.empty()) {
            loop_.post([this] { free_retired_libraries(); });
        }
    }

    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || environment == nullptr) {
            start_again(FAILED(result) ? result : E_POINTER);
            return S_OK;
        }
        environment_ = environment;
        create_controller();
        return S_OK;
    }

    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
        if (FAILED(result) || controller == nullptr) {
            controller_failed(FAILED(result) ? result : E_POINTER);
            return S_OK;
        }
        controller_ = controller;
        if (const HRESULT got = controller->get_CoreWebView2(&view_); FAILED(got) || !view_) {
            start_again(FAILED(got) ? got : E_POINTER);
            return S_OK;
        }
        environment_attempts_ = 0;
        controller_attempts_ = 0;
        failures_.control_made();
        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
            settings->put_IsScriptEnabled(TRUE);
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
        }
        const std::wstring filter = platform::win::widen(setup_.local_origin + "/*");
        view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        EventRegistrationToken token{};
        view_->add_WebResourceRequested(
            callback<ICoreWebView2WebResourceRequestedEventHandler>(&WebView2Host::on_resource)
                .Get(),
            &token);
        view_->add_WebMessageReceived(
            callback<ICoreWebView2WebMessageReceivedEventHandler>(&WebView2Host::on_message).Get(),
            &token);
        view_->add_NavigationStarting(
            callback<ICoreWebView2NavigationStartingEventHandler>(&WebView2Host::on_navigation)
                .Get(),
            &token);
        view_->add_NewWindowRequested(
            callback<ICoreWebView2NewWindowRequestedEventHandler>(&WebView2Host::on_new_window)
                .Get(),
            &token);
        view_->add_ProcessFailed(
            callback<ICoreWebView2ProcessFailedEventHandler>(&WebView2Host::on_process_failed)
                .Get(),
            &token);
        controller_->put_Bounds(bounds_);
        controller_->put_IsVisible(TRUE);
        if (focus_wanted_) {
            controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        if (!url_.empty()) {
            view_->Navigate(platform::win::widen(url_).c_str());
        }
        return S_OK;
    }

    HRESULT on_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&uri))) {
            return S_OK;
        }
        const auto path = local_request_path(taken(uri), setup_.local_origin);
        if (!path || !environment_) {
            return S_OK;
        }
        const PageResponse page = answer_page_request(setup_.events, *path);
        const ComPtr<IStream> body =
            adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(page.bytes.data()),
                                      static_cast<UINT>(page.bytes.size())));
        const std::wstring headers = platform::win::widen("Content-Type: " + page.mime_type);
        ComPtr<ICoreWebView2WebResourceResponse> response;
        if (body && SUCCEEDED(environment_->CreateWebResourceResponse(
                        body.Get(), page.status, platform::win::widen(page.reason).c_str(),
                        headers.c_str(), &response))) {
            args->put_Response(response.Get());
        }
        return S_OK;
    }

    HRESULT on_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        failures_.page_answered();
        LPWSTR source = nullptr;
        LPWSTR text = nullptr;
        // The sending document's address, asked at every message: the view may have left
        // the program's page, and the shell decides what each origin may call.
        if (FAILED(args->get_Source(&source))) {
            return S_OK;
        }
        const auto origin = shell::origin_of_url(taken(source));
        if (FAILED(args->TryGetWebMessageAsString(&text))) {
            return S_OK; // the bridge speaks texts only
        }
        std::string message = taken(text);
        if (origin && setup_.events.message) {
            // A command may show a window, start a program or end the control: from the loop.
            loop_.post([this, from = origin->text(), message = std::move(message)] {
                setup_.events.message(from, message);
            });
        }
        return S_OK;
    }

    HRESULT on_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri))) {
            args->put_Cancel(TRUE);
            return S_OK;
        }
        std::string url = taken(uri);
        const shell::Navigation rule = shell::navigation_for(url, setup_.local_origin);
        if (rule != shell::Navigation::stay) {
            args->put_Cancel(TRUE);
        }
        if (rule == shell::Navigation::open_outside) {
            open_outside(std::move(url));
        }
        return S_OK;
    }

    HRESULT on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled without a window of ours: the runtime then opens none either.
        args->put_Handled(TRUE);
        LPWSTR uri = nullptr;
        if (SUCCEEDED(args->get_Uri(&uri))) {
            std::string url = taken(uri);
            if (shell::navigation_for(url, setup_.local_origin) ==
                shell::Navigation::open_outside) {
                open_outside(std::move(url));
            }
        }
        return S_OK;
    }

    HRESULT on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) {
            return S_OK;
        }
        // What each asks for runs from the loop, and only while its control is the current
        // one: a report of a control closed since is no news.
        const unsigned control = control_;
        const auto recover_from = [this, control](Remedy (ProcessFailures::*failed)()) {
            loop_.post([this, control, failed] {
                if (control == control_) {
                    recover((failures_.*failed)());
                }
            });
        };
        switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            recover_from(&ProcessFailures::browser_exited);
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            recover_from(&ProcessFailures::renderer_exited);
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            recover_from(&ProcessFailures::renderer_unresponsive);
            break;
        default:
            break; // the runtime recovers from the others by itself
        }
        return S_OK;
    }

private:
    template <class Interface, class A, class B>
    ComPtr<Interface> callback(HRESULT (WebView2Host::*method)(A, B)) {
        return adopt<Interface>(new Callback<Interface, A, B>(link_, library_, method));
    }

    void create_controller() {
        if (!environment_) {
            return;
        }
        const HRESULT asked = environment_->CreateCoreWebView2Controller(
            setup_.parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               &WebView2Host::on_controller)
                               .Get());
        if (FAILED(asked)) {
            controller_failed(asked);
        }
    }

    void controller_failed(HRESULT code) {
        if (code != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) &&
            ++controller_attempts_ < CONTROLLER_ATTEMPTS) {
            loop_.after(RETRY_PAUSE, [this] { create_controller(); });
            return;
        }
        start_again(code);
    }

    // This environment gives no control: a new one, once, after the pause; then the message.
    void start_again(HRESULT code) {
        if (++environment_attempts_ >= ENVIRONMENT_ATTEMPTS) {
            give_up(runtime_failed_text(code));
            return;
        }
        loop_.after(RETRY_PAUSE, [this] {
            close();
            start_environment();
        });
    }

    void recover(Remedy remedy) {
        switch (remedy) {
        case Remedy::nothing:
            break;
        case Remedy::reload:
            // After a renderer's exit the runtime shows its own error page over the window
            // until the page is loaded again.
            if (view_) {
                view_->Reload();
            }
            break;
        case Remedy::rebuild:
            close();
            start_environment();
            break;
        case Remedy::give_up:
            give_up(RUNTIME_STOPPED_TEXT);
            break;
        }
    }

    void open_outside(std::string url) {
        // Through the desktop shell, which may take its time: from the loop.
        loop_.post([url = std::move(url)] { (void)platform::open_with_system(url); });
    }

    // The message box, from the loop; the runtime's handlers no longer reach the host.
    void give_up(std::string text) {
        link_->host = nullptr;
        loop_.post([text = std::move(text)] { refuse_to_start(text); });
    }

    void free_retired_libraries() {
        std::erase_if(retired_, [](const std::shared_ptr<RuntimeLibrary>& library) {
            if (library.use_count() > 1 || !library_lets_go(library->module)) {
                return false;
            }
            ::FreeLibrary(library->module);
            return true;
        });
    }

    void close() {
        if (controller_) {
            controller_->Close();
        }
        view_.Reset();
        controller_.Reset();
        environment_.Reset();
        ++control_;
    }

    WebViewSetup setup_;
    ProcessFailures failures_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<RuntimeLibrary> library_;
    std::vector<std::shared_ptr<RuntimeLibrary>> retired_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    unsigned control_ = 0; // counts the controls closed, so that old events are told apart
    int controller_attempts_ = 0;
    int environment_attempts_ = 0;
    RECT bounds_{};
    std::string url_;
    bool focus_wanted_ = false;
    // Last, so that it goes first: nothing pending runs once the host is going.
    LoopWork loop_;
};

void handler_released(const std::shared_ptr<Link>& link) {
    if (link->host != nullptr) {
        link->host->on_handler_released();
    }
}

Result<std::unique_ptr<WebView>> make_webview2(WebViewSetup setup) {
    auto host = std::make_unique<WebView2Host>(std::move(setup), platform::system_clock());
    host->start_environment();
    return std::unique_ptr<WebView>(std::move(host));
}

} // namespace

WebViewFactory default_web_view_factory() {
    return make_webview2;
}

} // namespace halvoro::desktop::win32
