#pragma once

// The redirect rules of the Windows HTTP client, which follows redirects itself.

#include "platform/http.hpp"

#include <optional>
#include <string_view>

namespace halvoro::platform::win {

// Where a redirect's Location, absolute or relative, leads from the URL that answered it;
// none when it names no http or https URL, or would leave https for plain http.
std::optional<HttpUrl> redirect_target(const HttpUrl& from, std::wstring_view location);

// Same scheme, host and port: the session cookie goes only where its request went first.
bool same_origin(const HttpUrl& a, const HttpUrl& b);

} // namespace halvoro::platform::win
