/*
 * Decides what a window does with an address, from its scheme and from its origin compared with
 * the local origin.
 */
#include "shell/navigation.hpp"

#include "common/text.hpp"
#include "shell/origin.hpp"

namespace halvoro::shell {

Navigation navigation_for(std::string_view url, std::string_view local_origin) {
    // Mailto is tested before the origin, because a mailto address has no origin and would
    // otherwise be refused.
    const auto colon = url.find(':');
    if (colon != std::string_view::npos &&
        equals_ascii_ignoring_case(url.substr(0, colon), "mailto")) {
        return Navigation::open_outside;
    }
    const auto origin = origin_of_url(url);
    if (!origin) {
        return Navigation::refuse;
    }
    if (origin == parse_origin(local_origin)) {
        return Navigation::stay;
    }
    if (origin->scheme == "http" || origin->scheme == "https") {
        return Navigation::open_outside;
    }
    return Navigation::refuse;
}

} // namespace halvoro::shell
