#pragma once

// Opening an address as the signed-in desktop user. The program runs elevated, and what it
// starts itself would be elevated too (the browser or mail program, and all they start): the
// address is handed to the desktop shell's own process instead (Explorer), which runs as the
// user and opens it there. Only the Windows implementation includes this.

#include "common/result.hpp"

#include <string>

#include <exdisp.h>

namespace halvoro::platform::win {

// What the refusal says when no desktop shell can be reached.
inline constexpr char NO_DESKTOP_SHELL_TEXT[] =
    "No se pudo abrir la dirección: el escritorio de Windows no está disponible, y Halvoro no "
    "abre direcciones con permisos de administrador.";

// Hands `address` to the ShellExecute of the desktop that `windows` lists: its desktop window
// (SWC_DESKTOP), that window's top-level browser, its active view's background object and the
// shell application behind it. Without a desktop window, or when any step is missing, the
// address is refused with NO_DESKTOP_SHELL_TEXT; nothing is opened from this process.
Status open_with_desktop_shell(IShellWindows& windows, const std::string& address);

} // namespace halvoro::platform::win
