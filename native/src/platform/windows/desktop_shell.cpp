/*
 * Hands an address to the desktop shell's own ShellExecute by walking COM objects from the
 * IShellWindows list: the desktop window, its top-level browser, the active view, that view's
 * background dispatch object and finally the shell application object. desktop_shell_application
 * does the walk and yields null as soon as any step fails or yields no object.
 * open_with_desktop_shell then builds the BSTR and VARIANT arguments for the "open" verb and maps
 * any failing HRESULT to the system's error text.
 */
#include "platform/windows/desktop_shell.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace halvoro::platform::win {
namespace {

using Microsoft::WRL::ComPtr;

// ReleaseAndGetAddressOf drops any pointer already held, so the slot is empty before
// QueryInterface or QueryService fills it through the void** they take.
template <class T> void** out(ComPtr<T>& object) {
    return reinterpret_cast<void**>(object.ReleaseAndGetAddressOf());
}

// A BSTR or an empty VARIANT that frees itself.
struct Variant {
    VARIANT value;
    Variant() { ::VariantInit(&value); }
    // Copies are deleted because two copies would both run VariantClear on the same BSTR.
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    // VariantClear frees the BSTR when vt is VT_BSTR and leaves a VT_EMPTY value as it is.
    ~Variant() { ::VariantClear(&value); }
};

// The shell application (IShellDispatch2) of the desktop's own process, or none.
ComPtr<IShellDispatch2> desktop_shell_application(IShellWindows& windows) {
    Variant no_location;
    Variant no_root;
    // Filled in by FindWindowSW and not read afterwards.
    long window = 0;
    ComPtr<IDispatch> desktop;
    // S_FALSE, and no object, when there is no desktop window.
    if (windows.FindWindowSW(&no_location.value, &no_root.value, SWC_DESKTOP, &window,
                             SWFO_NEEDDISPATCH, desktop.ReleaseAndGetAddressOf()) != S_OK ||
        !desktop) {
        return nullptr;
    }
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folder_view;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    // Every step checks both the HRESULT and the pointer it returned, so a success code that comes
    // with no object still ends the walk with null.
    if (FAILED(desktop->QueryInterface(IID_IServiceProvider, out(services))) || !services ||
        FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, out(browser))) ||
        !browser || FAILED(browser->QueryActiveShellView(view.ReleaseAndGetAddressOf())) || !view ||
        FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, out(background))) ||
        !background ||
        FAILED(background->QueryInterface(IID_IShellFolderViewDual, out(folder_view))) ||
        !folder_view ||
        FAILED(folder_view->get_Application(application.ReleaseAndGetAddressOf())) ||
        !application || FAILED(application->QueryInterface(IID_IShellDispatch2, out(shell))) ||
        !shell) {
        return nullptr;
    }
    return shell;
}

} // namespace

Status open_with_desktop_shell(IShellWindows& windows, const std::string& address) {
    const ComPtr<IShellDispatch2> shell = desktop_shell_application(windows);
    if (!shell) {
        return fail(NO_DESKTOP_SHELL_TEXT);
    }
    // The wide copy of the address is owned here and freed right after the call, whatever the call
    // returns.
    BSTR file = ::SysAllocString(widen(address).c_str());
    if (file == nullptr) {
        return fail(os_error_text(static_cast<int>(E_OUTOFMEMORY)));
    }
    // no_arguments and no_folder stay VT_EMPTY, so ShellExecute gets neither arguments nor a
    // working folder.
    Variant no_arguments;
    Variant no_folder;
    Variant operation;
    // Once vt is VT_BSTR, the Variant destructor frees the "open" string.
    operation.value.vt = VT_BSTR;
    operation.value.bstrVal = ::SysAllocString(L"open");
    Variant show;
    show.value.vt = VT_I4;
    show.value.lVal = SW_SHOWNORMAL;
    const HRESULT opened =
        shell->ShellExecute(file, no_arguments.value, no_folder.value, operation.value, show.value);
    ::SysFreeString(file);
    if (FAILED(opened)) {
        return fail(os_error_text(static_cast<int>(opened)));
    }
    return ok();
}

} // namespace halvoro::platform::win
