// The page in a Microsoft Edge WebView2 control, through the installed runtime's own client
// library (no loader library, no SDK). Everything here runs on the event-loop thread: the
// runtime calls its completions and events from that thread's message loop and refuses calls
// from any other.

#include "shell/desktop/win32/web_view.hpp"
#include "shell/desktop/win32/webview2_abi.hpp"
#include "shell/desktop/win32/webview2_runtime.hpp"

#include "platform/system.hpp"
#include "platform/windows/wide.hpp"
#include "shell/fatal.hpp"
#include "shell/navigation.hpp"
#include "shell/origin.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <objbase.h>
#include <shlwapi.h>
#include <string>
#include <utility>
#include <wrl/client.h>

namespace halvoro::desktop::win32 {
namespace {

using Microsoft::WRL::ComPtr;
using namespace webview2;

// Under the user's local application data; named after the application identifier. The
// runtime cannot write a folder beside the program (Program Files).
constexpr char USER_DATA_FOLDER[] = "com.halvoro.app\\EBWebView";

// A message box, then exit status 1: without the runtime the program has no window to offer.
[[noreturn]] void refuse_to_start(const std::string& text) {
    ::MessageBoxW(nullptr, platform::win::widen(text).c_str(), L"Halvoro",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    shell::end_process(1);
}

[[noreturn]] void runtime_failed(HRESULT code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    refuse_to_start(std::string("No se pudo iniciar Microsoft Edge WebView2 Runtime (error ") +
                    hex +
                    ").\n\nHalvoro necesita Microsoft Edge WebView2 Runtime: instálalo o "
                    "reinstálalo y vuelve a abrir Halvoro.");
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
    const std::string product = platform::join_path(base, "com.halvoro.app");
    ::CreateDirectoryW(platform::win::widen(product).c_str(), nullptr);
    const std::wstring folder = platform::win::widen(platform::join_path(base, USER_DATA_FOLDER));
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

class WebView2Host;

// What the runtime's callbacks reach the host through; cut when the host goes, since the
// runtime may still call a handler of a web view that is being closed.
struct Link {
    WebView2Host* host = nullptr;
};

// A completion or event handler calling one method of the host. The runtime only calls
// Invoke, so it answers QueryInterface for IUnknown and its own interface.
template <class Interface, class A, class B> class Callback final : public Interface {
public:
    using Method = HRESULT (WebView2Host::*)(A, B);
    Callback(std::shared_ptr<Link> link, Method method) : link_(std::move(link)), method_(method) {}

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
    Method method_;
};

template <class Interface, class A, class B>
ComPtr<Interface> callback(const std::shared_ptr<Link>& link,
                           HRESULT (WebView2Host::*method)(A, B)) {
    ComPtr<Interface> out;
    out.Attach(new Callback<Interface, A, B>(link, method));
    return out;
}

class WebView2Host final : public WebView {
public:
    WebView2Host(WebViewSetup setup, CreateWebViewEnvironmentWithOptionsInternal create, int type)
        : setup_(std::move(setup)), create_(create), runtime_type_(type),
          link_(std::make_shared<Link>()) {
        link_->host = this;
    }
    ~WebView2Host() override {
        link_->host = nullptr;
        close();
    }

    // Asks the runtime for an environment; the control follows in on_environment.
    void start() {
        const HRESULT started =
            create_(true, runtime_type_, user_data_folder().c_str(), nullptr,
                    callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                        link_, &WebView2Host::on_environment)
                        .Get());
        if (FAILED(started)) {
            runtime_failed(started);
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

    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || environment == nullptr) {
            runtime_failed(FAILED(result) ? result : E_POINTER);
        }
        environment_ = environment;
        const HRESULT asked = environment->CreateCoreWebView2Controller(
            setup_.parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               link_, &WebView2Host::on_controller)
                               .Get());
        if (FAILED(asked)) {
            runtime_failed(asked);
        }
        return S_OK;
    }

    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
        if (FAILED(result) || controller == nullptr) {
            runtime_failed(FAILED(result) ? result : E_POINTER);
        }
        controller_ = controller;
        if (const HRESULT got = controller->get_CoreWebView2(&view_); FAILED(got) || !view_) {
            runtime_failed(FAILED(got) ? got : E_POINTER);
        }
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
        view_->add_WebResourceRequested(callback<ICoreWebView2WebResourceRequestedEventHandler>(
                                            link_, &WebView2Host::on_resource)
                                            .Get(),
                                        &token);
        view_->add_WebMessageReceived(
            callback<ICoreWebView2WebMessageReceivedEventHandler>(link_, &WebView2Host::on_message)
                .Get(),
            &token);
        view_->add_NavigationStarting(callback<ICoreWebView2NavigationStartingEventHandler>(
                                          link_, &WebView2Host::on_navigation)
                                          .Get(),
                                      &token);
        view_->add_NewWindowRequested(callback<ICoreWebView2NewWindowRequestedEventHandler>(
                                          link_, &WebView2Host::on_new_window)
                                          .Get(),
                                      &token);
        view_->add_ProcessFailed(callback<ICoreWebView2ProcessFailedEventHandler>(
                                     link_, &WebView2Host::on_process_failed)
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
        ComPtr<IStream> body;
        body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(page.bytes.data()),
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
        const std::string message = taken(text);
        if (origin && setup_.events.message) {
            setup_.events.message(origin->text(), message);
        }
        return S_OK;
    }

    HRESULT on_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri))) {
            args->put_Cancel(TRUE);
            return S_OK;
        }
        const std::string url = taken(uri);
        const shell::Navigation rule = shell::navigation_for(url, setup_.local_origin);
        if (rule != shell::Navigation::stay) {
            args->put_Cancel(TRUE);
        }
        if (rule == shell::Navigation::open_outside) {
            (void)platform::open_with_system(url);
        }
        return S_OK;
    }

    HRESULT on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled without a window of ours: the runtime then opens none either.
        args->put_Handled(TRUE);
        LPWSTR uri = nullptr;
        if (SUCCEEDED(args->get_Uri(&uri))) {
            const std::string url = taken(uri);
            if (shell::navigation_for(url, setup_.local_origin) ==
                shell::Navigation::open_outside) {
                (void)platform::open_with_system(url);
            }
        }
        return S_OK;
    }

    HRESULT on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind)) ||
            kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            return S_OK;
        }
        // With its browser process gone the control is dead: made anew once, loading the page
        // again; a runtime that keeps failing cannot show the program.
        if (restarted_) {
            refuse_to_start(RUNTIME_NEEDED_TEXT);
        }
        restarted_ = true;
        close();
        start();
        return S_OK;
    }

private:
    void close() {
        if (controller_) {
            controller_->Close();
        }
        view_.Reset();
        controller_.Reset();
        environment_.Reset();
    }

    WebViewSetup setup_;
    CreateWebViewEnvironmentWithOptionsInternal create_;
    int runtime_type_;
    std::shared_ptr<Link> link_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    RECT bounds_{};
    std::string url_;
    bool focus_wanted_ = false;
    bool restarted_ = false;
};

// The runtime's client library, loaded once; a missing or unusable runtime ends the program.
struct LoadedRuntime {
    CreateWebViewEnvironmentWithOptionsInternal create = nullptr;
    int type = RUNTIME_TYPE_INSTALLED;
};

LoadedRuntime load_runtime() {
    auto found = find_runtime(system_runtime_sources());
    if (!found) {
        refuse_to_start(found.error());
    }
    HMODULE library = ::LoadLibraryExW(platform::win::widen(found->library).c_str(), nullptr,
                                       LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        runtime_failed(HRESULT_FROM_WIN32(::GetLastError()));
    }
    auto* create =
        reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternal>(reinterpret_cast<void*>(
            ::GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr) {
        refuse_to_start(RUNTIME_NEEDED_TEXT);
    }
    return LoadedRuntime{create, found->type};
}

Result<std::unique_ptr<WebView>> make_webview2(WebViewSetup setup) {
    static const LoadedRuntime runtime = load_runtime();
    auto host = std::make_unique<WebView2Host>(std::move(setup), runtime.create, runtime.type);
    host->start();
    return std::unique_ptr<WebView>(std::move(host));
}

} // namespace

WebViewFactory default_web_view_factory() {
    return make_webview2;
}

} // namespace halvoro::desktop::win32
