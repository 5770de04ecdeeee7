// Stand-in until a desktop (WebKitGTK, Win32 with WebView2, the browser host) is linked in.

#include "app/shell/desktop.hpp"

namespace halvoro::shell {

Result<std::unique_ptr<Desktop>> make_desktop(std::string_view) {
    return fail("no desktop is built into this program yet");
}

} // namespace halvoro::shell
