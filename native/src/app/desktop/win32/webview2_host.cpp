// The page in a Microsoft Edge WebView2 control. Built only with the WebView2 SDK
// (HALVORO_WEBVIEW2_SDK); WebView2Loader.dll is loaded from the program's folder at run time.

#include "app/desktop/win32/web_view.hpp"

#include "app/shell/fatal.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <objbase.h>
#include <shlwapi.h>
#include <string>
#include <utility>

#include <WebView2.h>
#include <wrl/client.h>

namespace halvoro::desktop::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// One completion or event handler over a function. The runtime only ever calls Invoke on a
// handler, so it answers QueryInterface for IUnknown alone.
template <class Interface, class... Args> class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
    // Only IUnknown is answered; any other IID, even the handler's own interface, clears *out and
    // gives E_NOINTERFACE, as COM requires of a failed query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (::IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is atomic, so AddRef and Release from different threads lose no counts; the
        // object deletes itself when the last reference goes.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    // The count starts at one, the reference that handler() adopts with Attach.
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(Args...)> fn_;
};

template <class Interface, class... Args>
ComPtr<Interface> handler(std::function<HRESULT(Args...)> fn) {
    ComPtr<Interface> out;
    // Attach takes over the initial count instead of adding to it; assigning the raw pointer would
    // AddRef, leave the count at two and the handler would never be freed.
    out.Attach(new Handler<Interface, Args...>(std::move(fn)));
    return out;
}

// Owns a string the runtime allocated: converts it to UTF-8, then frees it with CoTaskMemFree,
// which ignores null; a null pointer gives an empty string.
std::string taken(LPWSTR text) {
    std::string out = text ? platform::win::narrow(text) : std::string();
    ::CoTaskMemFree(text);
    return out;
}

// What the asynchronous creation and the events share; they hold it weakly, so a window
// destroyed before the control is ready ends nothing but its own web view.
struct State {
    WebViewSetup setup;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    // The last fit and navigate made before the control exists are kept here so attach can apply
    // them.
    RECT bounds{};
    std::string pending_url;
    // Filled by the add_ calls in attach.
    EventRegistrationToken resources{};
    EventRegistrationToken messages{};
};

// Failures to read the request return S_OK with no response set, so the runtime goes on with the
// request as it would without the handler.
HRESULT serve(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri))) {
        return S_OK;
    }
    const auto path = local_request_path(taken(uri), state.setup.local_origin);
    if (!path) {
        return S_OK; // not ours: the network answers
    }
    const PageResponse page = answer_page_request(state.setup.events, *path);
    ComPtr<IStream> body;
    // SHCreateMemStream copies the bytes, so the stream outlives `page`; it returns a referenced
    // stream, hence Attach.
    body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(page.bytes.data()),
                                    static_cast<UINT>(page.bytes.size())));
    const std::wstring headers = platform::win::widen("Content-Type: " + page.mime_type);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // If no response can be made, none is set and the request proceeds unanswered by the handler.
    if (SUCCEEDED(state.environment->CreateWebResourceResponse(
            body.Get(), page.status, platform::win::widen(page.reason).c_str(), headers.c_str(),
            &response))) {
        args->put_Response(response.Get());
    }
    return S_OK;
}

// The source document is read first because the origin that message delivery is gated on comes
// from it; a message that is not a string is dropped.
HRESULT receive(State& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    if (FAILED(args->get_Source(&source))) {
        return S_OK;
    }
    const std::string document = taken(source);
    if (FAILED(args->TryGetWebMessageAsString(&text))) {
        return S_OK; // the bridge speaks texts only
    }
    const std::string message = taken(text);
    // The shell decides what this origin may call; without one nothing is delivered.
    if (const auto origin = origin_of(document); origin && state.setup.events.message) {
        state.setup.events.message(*origin, message);
    }
    return S_OK;
}

// Runs once the controller exists. The handlers capture a weak pointer: State holds the view, the
// view holds the handlers, and a strong capture would keep State alive forever.
void attach(const std::shared_ptr<State>& state, ICoreWebView2Controller* controller) {
    state->controller = controller;
    // A controller without a web view leaves no page to show, so the program ends.
    if (FAILED(controller->get_CoreWebView2(&state->view))) {
        shell::fatal("the WebView2 control has no web view");
    }
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(state->view->get_Settings(&settings))) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
    }
    const std::weak_ptr<State> weak = state;
    const std::wstring filter = platform::win::widen(state->setup.local_origin + "/*");
    state->view->AddWebResourceRequestedFilter(filter.c_str(),
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    state->view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>(
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                // Once WebView2 is destroyed the lock fails and the request is left alone.
                const auto alive = weak.lock();
                return alive ? serve(*alive, args) : S_OK;
            })
            .Get(),
        &state->resources);
    state->view->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                ICoreWebView2WebMessageReceivedEventArgs*>(
            [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                const auto alive = weak.lock();
                return alive ? receive(*alive, args) : S_OK;
            })
            .Get(),
        &state->messages);
    // Bounds and navigation come last, after the handlers are in place, so the first page's
    // requests already reach serve; a control never fitted gets an empty rectangle.
    controller->put_Bounds(state->bounds);
    controller->put_IsVisible(TRUE);
    if (!state->pending_url.empty()) {
        state->view->Navigate(platform::win::widen(state->pending_url).c_str());
    }
}

// The only strong owner of State; each method records what it is given and forwards it only once
// the control is ready.
class WebView2 final : public WebView {
public:
    explicit WebView2(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Closing the controller and then dropping state_ makes every later callback's lock fail.
    ~WebView2() override {
        if (state_->controller) {
            state_->controller->Close();
        }
    }
    void navigate(const std::string& url) override {
        // Always recorded, so a navigate that comes before the control is ready is carried out by
        // attach.
        state_->pending_url = url;
        if (state_->view) {
            state_->view->Navigate(platform::win::widen(url).c_str());
        }
    }
    void fit(const RECT& client) override {
        state_->bounds = client;
        if (state_->controller) {
            state_->controller->put_Bounds(client);
        }
    }
    void focus() override {
        if (state_->controller) {
            state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
    }
    // Before the control is ready a message is dropped, not queued.
    void post_to_page(const std::string& text) override {
        if (state_->view) {
            state_->view->PostWebMessageAsString(platform::win::widen(text).c_str());
        }
    }

private:
    std::shared_ptr<State> state_;
};

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// Loads the loader by its full path beside the executable rather than through the search path; the
// module is never freed, so the returned function stays valid.
Result<CreateEnvironment> load_loader() {
    auto dir = platform::executable_dir();
    if (!dir) {
        return fail(dir.error());
    }
    const std::wstring path = platform::win::widen(*dir + "\\WebView2Loader.dll");
    HMODULE loader = ::LoadLibraryW(path.c_str());
    if (loader == nullptr) {
        return fail("WebView2Loader.dll is missing beside the program");
    }
    auto* create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) {
        return fail("WebView2Loader.dll cannot create a WebView2 environment");
    }
    return create;
}

Result<std::unique_ptr<WebView>> make_webview2(WebViewSetup setup) {
    // Static: the loader is loaded once per process, and its failure is cached too, so later
    // windows do not retry.
    static const Result<CreateEnvironment> create = load_loader();
    if (!create) {
        return fail(create.error());
    }
    auto state = std::make_shared<State>();
    state->setup = std::move(setup);
    const std::weak_ptr<State> weak = state;
    // Creation is asynchronous: the environment's completion starts the controller, whose
    // completion calls attach. A WebView2 destroyed before either completes makes the lock fail
    // and ends the chain.
    const HRESULT started = (*create)(
        nullptr, nullptr, nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>([weak](HRESULT result,
                                                  ICoreWebView2Environment* environment) {
            const auto alive = weak.lock();
            if (!alive) {
                return S_OK;
            }
            if (FAILED(result) || environment == nullptr) {
                shell::fatal("the WebView2 runtime could not be started");
            }
            alive->environment = environment;
            // Gives the runtime the result of starting controller creation.
            return environment->CreateCoreWebView2Controller(
                alive->setup.parent,
                handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                        ICoreWebView2Controller*>([weak](HRESULT made,
                                                         ICoreWebView2Controller* controller) {
                    const auto still = weak.lock();
                    if (!still) {
                        return S_OK;
                    }
                    if (FAILED(made) || controller == nullptr) {
                        shell::fatal("the WebView2 control could not be created");
                    }
                    attach(still, controller);
                    return S_OK;
                }).Get());
        }).Get());
    // Only a failure to start is returned here; failures reported later to the completion handlers
    // are fatal instead.
    if (FAILED(started)) {
        return fail("the WebView2 runtime is not installed");
    }
    // Returned before the control is ready; until attach runs, its methods only record state.
    return std::unique_ptr<WebView>(std::make_unique<WebView2>(std::move(state)));
}

} // namespace

WebViewFactory default_web_view_factory() {
    return make_webview2;
}

} // namespace halvoro::desktop::win32
