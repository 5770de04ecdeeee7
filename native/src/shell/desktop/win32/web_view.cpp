#include "shell/desktop/win32/web_view.hpp"

#include <algorithm>
#include <cctype>

namespace halvoro::desktop::win32 {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::string start_url(std::string_view local_origin, std::string_view url) {
    if (url.find("://") != std::string_view::npos) {
        return std::string(url);
    }
    while (url.starts_with('/')) {
        url.remove_prefix(1);
    }
    return std::string(local_origin) + "/" + std::string(url);
}

std::optional<std::string> origin_of(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // A user part never belongs to the origin.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.empty()) {
        return std::nullopt;
    }
    return lower(url.substr(0, sep)) + "://" + lower(authority);
}

std::optional<std::string> local_request_path(std::string_view url, std::string_view local_origin) {
    const auto origin = origin_of(url);
    if (!origin || *origin != lower(local_origin)) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(url.find("://") + 3);
    const auto path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos || rest[path_start] != '/') {
        return std::string("/");
    }
    std::string_view path = rest.substr(path_start);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

Navigation navigation_for(std::string_view url, std::string_view local_origin) {
    const auto colon = url.find(':');
    const std::string scheme = colon == std::string_view::npos ? "" : lower(url.substr(0, colon));
    if (scheme == "mailto") {
        return Navigation::open_outside;
    }
    if (scheme != "http" && scheme != "https") {
        return Navigation::refuse;
    }
    const auto origin = origin_of(url);
    if (!origin) {
        return Navigation::refuse;
    }
    return *origin == lower(local_origin) ? Navigation::stay : Navigation::open_outside;
}

PageResponse answer_page_request(const WebViewEvents& events, std::string_view path) {
    auto asset = events.asset ? events.asset(path) : std::nullopt;
    if (!asset) {
        return PageResponse{404, "Not Found", "text/plain", ""};
    }
    return PageResponse{200, "OK", std::move(asset->mime_type), std::move(asset->bytes)};
}

} // namespace halvoro::desktop::win32
