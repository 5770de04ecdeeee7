#pragma once

#include <string>

namespace halvoro::platform {

// "{message} (os error {code})": the system's own message for the code, then the code.
std::string os_error_text(int code);

// The same for the calling thread's last error (errno / GetLastError).
std::string last_os_error_text();

} // namespace halvoro::platform
