// Programs built without the WebView2 SDK: the window shows no page.

#include "app/desktop/win32/web_view.hpp"

namespace halvoro::desktop::win32 {

WebViewFactory default_web_view_factory() {
    return [](WebViewSetup) -> Result<std::unique_ptr<WebView>> { return make_null_web_view(); };
}

} // namespace halvoro::desktop::win32
