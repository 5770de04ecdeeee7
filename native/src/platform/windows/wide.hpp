#pragma once

// UTF-8 <-> UTF-16 for the Win32 calls; only the Windows implementations include this.

#include <string>
#include <string_view>

namespace halvoro::platform::win {

std::wstring widen(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// False when the text holds an unpaired surrogate.
bool is_valid_utf16(std::wstring_view utf16);

} // namespace halvoro::platform::win
