#pragma once

#include <nlohmann/json.hpp>

namespace halvoro::shell {

// Keys keep their insertion order: replies are written with the keys in declaration order.
using Json = nlohmann::ordered_json;

// A call from the page as the bridge parsed it. Unordered: the page's key order means nothing,
// and an ordered object inserts each key in linear time, so a call with many keys would
// take quadratic time.
using CallJson = nlohmann::json;

} // namespace halvoro::shell
