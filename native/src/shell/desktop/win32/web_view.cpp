/*
 * Turns a window's configured url into its start address and maps an address back to a request
 * path when it lies under the local origin. It then answers that path from WebViewEvents::asset,
 * giving 404 when there is no file.
 */
#include "shell/desktop/win32/web_view.hpp"

#include "shell/origin.hpp"

namespace halvoro::desktop::win32 {

std::string start_url(std::string_view local_origin, std::string_view url) {
    // Any "://" marks the url as absolute, even one that appears later in the text.
    if (url.find("://") != std::string_view::npos) {
        return std::string(url);
    }
    // Leading slashes are stripped, so "/index.html", "//index.html" and "index.html" all give
    // origin + "/index.html".
    while (url.starts_with('/')) {
        url.remove_prefix(1);
    }
    return std::string(local_origin) + "/" + std::string(url);
}

std::optional<std::string> local_request_path(std::string_view url, std::string_view local_origin) {
    const auto origin = shell::origin_of_url(url);
    // Origins are compared in parsed form, not as text, and an address with no origin gives none.
    if (!origin || origin != shell::parse_origin(local_origin)) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(url.find("://") + 3);
    const auto path_start = rest.find_first_of("/?#");
    // An address with no path, such as "host" or "host?x", gives "/".
    if (path_start == std::string_view::npos || rest[path_start] != '/') {
        return std::string("/");
    }
    std::string_view path = rest.substr(path_start);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

PageResponse answer_page_request(const WebViewEvents& events, std::string_view path) {
    // An unset asset callback answers 404, the same as a missing file.
    auto asset = events.asset ? events.asset(path) : std::nullopt;
    if (!asset) {
        return PageResponse{404, "Not Found", "text/plain", ""};
    }
    return PageResponse{200, "OK", std::move(asset->mime_type), std::move(asset->bytes)};
}

} // namespace halvoro::desktop::win32
