#pragma once

// Per-monitor DPI, with the newer user32 and shcore entry points looked up at run time:
// Windows 7 and 8 and Wine may lack them, and a missing import would keep the program from
// starting at all.

#include <windows.h>

namespace halvoro::desktop::win32 {

inline constexpr UINT BASE_DPI = 96;

// The window's DPI, else its monitor's, else the system's, else 96.
UINT dpi_for_window(HWND window);
UINT dpi_for_monitor(HMONITOR monitor);

// Logical pixels at 96 DPI to physical pixels at `dpi`.
int scale(int logical, UINT dpi);
int unscale(int physical, UINT dpi);

// The outer size of a window whose client area is `client_width` × `client_height` physical
// pixels, with the frame of `style`/`ex_style` at `dpi`.
SIZE outer_size(int client_width, int client_height, DWORD style, DWORD ex_style, UINT dpi);

} // namespace halvoro::desktop::win32
