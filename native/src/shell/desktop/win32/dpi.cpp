/*
 * Finds a DPI for a window or monitor by trying entry points looked up at run time, then falling
 * back to the screen's device caps and finally to BASE_DPI. scale and unscale convert between
 * logical and physical pixels with MulDiv. outer_size grows a client rectangle by the window
 * frame. Each lookup sits in a function-local static, so each name is resolved only once per
 * process.
 */
#include "shell/desktop/win32/dpi.hpp"

namespace halvoro::desktop::win32 {
namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// The effective-DPI kind passed as GetDpiForMonitor's second argument; it is declared here because
// the shcore header is not included.
constexpr int MDT_EFFECTIVE_DPI = 0;

// Looks up a user32 export by name, or gives null when user32 or the name is absent.
// GetModuleHandleW takes no reference, so nothing is freed afterwards.
template <class F> F user32_function(const char* name) {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(user32, name)))
                  : nullptr;
}

GetDpiForMonitorFn get_dpi_for_monitor() {
    // shcore.dll exists from Windows 8.1 on; loaded once and kept for the process.
    static const GetDpiForMonitorFn fn = [] {
        HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    return fn;
}

// The horizontal DPI of the screen DC. A missing DC or a non-positive answer gives 96.
UINT system_dpi() {
    HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) {
        return BASE_DPI;
    }
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : BASE_DPI;
}

} // namespace

UINT dpi_for_monitor(HMONITOR monitor) {
    if (const auto fn = get_dpi_for_monitor(); fn && monitor) {
        UINT x = 0;
        UINT y = 0;
        // Only the horizontal value is used. A zero x counts as failure and falls through to the
        // system DPI.
        if (SUCCEEDED(fn(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) {
            return x;
        }
    }
    return system_dpi();
}

UINT dpi_for_window(HWND window) {
    // Resolved on the first call and reused; null leaves every call on the monitor path.
    static const auto fn = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
    if (fn) {
        if (const UINT dpi = fn(window); dpi > 0) {
            return dpi;
        }
    }
    // MONITOR_DEFAULTTONEAREST still yields a monitor for a window that lies off every screen.
    return dpi_for_monitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

int scale(int logical, UINT dpi) {
    // MulDiv multiplies and divides with rounding: scale(10, 144) = 10 × 144 / 96 = 15.
    return ::MulDiv(logical, static_cast<int>(dpi), static_cast<int>(BASE_DPI));
}

// The inverse of scale: unscale(15, 144) = 15 × 96 / 144 = 10.
int unscale(int physical, UINT dpi) {
    return ::MulDiv(physical, static_cast<int>(BASE_DPI), static_cast<int>(dpi));
}

SIZE outer_size(int client_width, int client_height, DWORD style, DWORD ex_style, UINT dpi) {
    static const auto adjust_for_dpi =
        user32_function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    RECT rect{0, 0, client_width, client_height};
    // Without AdjustWindowRectExForDpi the frame is measured at the system DPI and `dpi` is
    // ignored. FALSE means the window has no menu bar.
    const BOOL done = adjust_for_dpi ? adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)
                                     : ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    if (!done) {
        // On failure the client size comes back unchanged, as if the window had no frame.
        return SIZE{client_width, client_height};
    }
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

} // namespace halvoro::desktop::win32
