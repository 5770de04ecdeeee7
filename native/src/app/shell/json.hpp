#pragma once

#include <nlohmann/json.hpp>

namespace halvoro::shell {

// Keys keep their insertion order: replies are written with the keys in declaration order.
using Json = nlohmann::ordered_json;

} // namespace halvoro::shell
