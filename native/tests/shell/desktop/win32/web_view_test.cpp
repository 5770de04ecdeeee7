/*
 * Tests the parts of the web view that need no browser. These are joining a page onto the local
 * origin, deciding which request URLs belong to that origin and what path they name, and answering
 * such a request from the asset callback. The interface IIDs declared for the WebView2 runtime are
 * also compared with text written out separately, so one wrong byte in a declaration shows up
 * here.
 */
#include "shell/desktop/win32/web_view.hpp"
#include "shell/desktop/win32/webview2_abi.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace halvoro::desktop::win32 {
namespace {

// The origin that every case below serves from; it has no trailing slash and no port.
const std::string LOCAL = "http://halvoro.localhost";

TEST(StartUrl, PutsThePageUnderTheLocalOrigin) {
    // One slash is put between the origin and a page name with none, and a leading slash is not
    // doubled.
    EXPECT_EQ(start_url(LOCAL, "index.html"), "http://halvoro.localhost/index.html");
    EXPECT_EQ(start_url(LOCAL, "/index.html"), "http://halvoro.localhost/index.html");
    // A value that is already a full URL, such as a development server's address, is kept as it is
    // instead of being put under the local origin.
    EXPECT_EQ(start_url(LOCAL, "http://localhost:5173"), "http://localhost:5173");
}

// A path comes out only when scheme, host and port all match the origin exactly. Query and
// fragment are dropped, a missing path becomes '/', and percent escapes are left for the asset
// lookup to handle.
TEST(LocalRequestPath, ServesOnlyTheLocalOriginWithoutQuery) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<std::string> expected;
    };
    // The lookalike host begins with the local host's text, so it is refused only by comparing the
    // whole host; a different port or https also counts as another origin.
    const Case cases[] = {
        {"root", "http://halvoro.localhost/", "/"},
        {"no_path", "http://halvoro.localhost", "/"},
        {"query_only", "http://halvoro.localhost?x=1", "/"},
        {"script", "http://halvoro.localhost/assets/index.js?v=2#top", "/assets/index.js"},
        {"encoded_path_left_for_the_lookup", "http://halvoro.localhost/a%20b", "/a%20b"},
        {"other_host", "http://evil.example/index.html", std::nullopt},
        {"other_port", "http://halvoro.localhost:8080/", std::nullopt},
        {"https_is_another_origin", "https://halvoro.localhost/", std::nullopt},
        {"lookalike_host", "http://halvoro.localhost.evil.example/", std::nullopt},
    };
    // Each failure message names its case, so the failing row can be told apart from the rest.
    for (const auto& c : cases) {
        EXPECT_EQ(local_request_path(c.url, LOCAL), c.expected) << c.name;
    }
}

TEST(AnswerPageRequest, ServesTheAssetOrA404) {
    WebViewEvents events;
    // The asset callback knows only '/', so any other path gets no asset.
    events.asset = [](std::string_view path) -> std::optional<shell::Asset> {
        if (path == "/") {
            return shell::Asset{"<html></html>", "text/html"};
        }
        return std::nullopt;
    };
    // A found asset gives status 200, and its MIME type and bytes are carried into the response
    // unchanged.
    const PageResponse found = answer_page_request(events, "/");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.mime_type, "text/html");
    EXPECT_EQ(found.bytes, "<html></html>");
    // A path with no asset gives status 404.
    EXPECT_EQ(answer_page_request(events, "/missing").status, 404);
}

// The runtime asks our handlers for their interfaces by IID, so one wrong byte makes it refuse
// them on a real machine; the fake runtime shares the declarations and cannot tell. These are
// written out a second time, as the runtime publishes them.
std::string iid_text(const GUID& g) {
    // The hyphenated form has 32 hex digits and 4 hyphens, which are 36 characters plus the
    // terminator, so 40 bytes leave room.
    char text[40];
    // Lower-case hex, with the first two bytes of Data4 kept apart from the last six, which is the
    // layout of the published text it is compared with.
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Each IID comes from __uuidof on the shared declaration and is compared with text written
// independently of it.
TEST(WebView2Declarations, CarryThePublishedIids) {
    using namespace halvoro::desktop::win32::webview2;
    struct Case {
        const char* name;
        GUID iid;
        const char* published;
    };
    const Case cases[] = {
        {"Environment", __uuidof(ICoreWebView2Environment), "b96d755e-0319-4e92-a296-23436f46a1fc"},
        {"Controller", __uuidof(ICoreWebView2Controller), "4d00c0d1-9434-4eb6-8078-8697a560334f"},
        {"WebView", __uuidof(ICoreWebView2), "76eceacb-0462-4d94-ac83-423a6793775e"},
        {"Settings", __uuidof(ICoreWebView2Settings), "e562e4f0-d7fa-43ac-8d71-c05150499f00"},
        {"ResourceRequestedArgs", __uuidof(ICoreWebView2WebResourceRequestedEventArgs),
         "453e667f-12c7-49d4-be6d-ddbe7956f57a"},
        {"ResourceRequest", __uuidof(ICoreWebView2WebResourceRequest),
         "97055cd4-512c-4264-8b5f-e3f446cea6a5"},
        {"ResourceResponse", __uuidof(ICoreWebView2WebResourceResponse),
         "aafcc94f-fa27-48fd-97df-830ef75aaec9"},
        {"MessageArgs", __uuidof(ICoreWebView2WebMessageReceivedEventArgs),
         "0f99a40c-e962-4207-9e92-e3d542eff849"},
        {"NavigationArgs", __uuidof(ICoreWebView2NavigationStartingEventArgs),
         "5b495469-e119-438a-9b18-7604f25f2e49"},
        {"NewWindowArgs", __uuidof(ICoreWebView2NewWindowRequestedEventArgs),
         "34acb11c-fc37-4418-9132-f9c21d1eafb9"},
        {"ProcessFailedArgs", __uuidof(ICoreWebView2ProcessFailedEventArgs),
         "8155a9a4-1474-4a86-8cae-151b0fa6b8ca"},
        {"EnvironmentCompleted",
         __uuidof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
         "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
        {"ControllerCompleted", __uuidof(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
         "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
        {"ResourceRequested", __uuidof(ICoreWebView2WebResourceRequestedEventHandler),
         "ab00b74c-15f1-4646-80e8-e76341d25d71"},
        {"MessageReceived", __uuidof(ICoreWebView2WebMessageReceivedEventHandler),
         "57213f19-00e6-49fa-8e07-898ea01ecbd2"},
        {"NavigationStarting", __uuidof(ICoreWebView2NavigationStartingEventHandler),
         "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},
        {"NewWindowRequested", __uuidof(ICoreWebView2NewWindowRequestedEventHandler),
         "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
        {"ProcessFailed", __uuidof(ICoreWebView2ProcessFailedEventHandler),
         "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"},
    };
    // The case name goes into each failure, so a mismatch names the interface that is off.
    for (const auto& c : cases) {
        EXPECT_EQ(iid_text(c.iid), c.published) << c.name;
    }
}

} // namespace
} // namespace halvoro::desktop::win32
