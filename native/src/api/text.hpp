#pragma once

#include "common/result.hpp"
#include "platform/http.hpp"

#include <string>
#include <string_view>

namespace halvoro::api {

// Bytes as UTF-8 text by the named charset: UTF-8, UTF-16LE/BE, or Windows-1252 (which
// ISO-8859-1 and ASCII name too); any other name reads as UTF-8. A byte-order mark at the
// start wins over the name and is removed; undecodable bytes become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view charset);

// The charset parameter of a Content-Type value, or empty.
std::string content_type_charset(std::string_view content_type);

// A reply's body as text, by its Content-Type; a body that did not arrive whole fails with
// "error decoding response body".
Result<std::string> read_body_text(const platform::HttpResponse& response);

} // namespace halvoro::api
