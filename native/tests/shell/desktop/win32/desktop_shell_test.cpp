// The opening of addresses through the desktop shell, with a stand-in for the shell's list of
// windows that answers as the real one does when there is no desktop (S_FALSE, no window, no
// object). The route through a real desktop shell is taken in halvoro_exe_test.cpp, under
// Wine's own desktop.

#include "platform/windows/desktop_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace halvoro::platform::win {
namespace {

template <class Interface> class Unknown : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDispatch) ||
            ::IsEqualIID(riid, own_)) {
            *out = this;
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // on the test's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    ULONG refs() const { return refs_; }

protected:
    explicit Unknown(REFIID own) : own_(own) {}

private:
    IID own_;
    std::atomic<ULONG> refs_{1};
};

// A desktop's object that is no shell browser (a desktop of another kind).
class PlainDispatch final : public Unknown<IDispatch> {
public:
    PlainDispatch() : Unknown(IID_IDispatch) {}
};

class ShellWindows final : public Unknown<IShellWindows> {
public:
    explicit ShellWindows(IDispatch* desktop) : Unknown(IID_IShellWindows), desktop_(desktop) {}
    HRESULT STDMETHODCALLTYPE get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Item(VARIANT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Register(IDispatch*, LONG, int, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterPending(LONG, VARIANT*, VARIANT*, int, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Revoke(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnNavigate(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnActivated(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindWindowSW(VARIANT*, VARIANT*, int window_class, LONG* window,
                                           int options, IDispatch** found) override {
        asked_class = window_class;
        asked_options = options;
        *window = 0;
        *found = nullptr;
        if (desktop_ == nullptr) {
            return S_FALSE; // what the shell answers when it has no such window
        }
        *window = 0x10020;
        desktop_->AddRef();
        *found = desktop_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCreated(LONG, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessAttachDetach(VARIANT_BOOL) override { return E_NOTIMPL; }

    int asked_class = -1;
    int asked_options = -1;

private:
    IDispatch* desktop_;
};

TEST(OpenWithDesktopShell, RefusesWhenThereIsNoDesktopShellToOpenTheAddress) {
    PlainDispatch not_a_browser;
    struct Case {
        const char* name;
        IDispatch* desktop;
    };
    const Case cases[] = {
        {"no_desktop_window", nullptr},
        {"desktop_without_a_shell_browser", &not_a_browser},
    };
    for (const Case& c : cases) {
        ShellWindows windows(c.desktop);
        const Status opened = open_with_desktop_shell(windows, "https://halvoro.example/ayuda");
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), NO_DESKTOP_SHELL_TEXT) << c.name;
        // The desktop's own window, with its object.
        EXPECT_EQ(windows.asked_class, SWC_DESKTOP) << c.name;
        EXPECT_EQ(windows.asked_options, SWFO_NEEDDISPATCH) << c.name;
    }
    // Every reference it was handed was given back.
    EXPECT_EQ(not_a_browser.refs(), 1u);
}

} // namespace
} // namespace halvoro::platform::win
