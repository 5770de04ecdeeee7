#pragma once

#include <string_view>

namespace halvoro::shell {

// What a window does with a top-level navigation or a new window's address: pages of the
// local origin stay inside; mail and web addresses of any other origin open with the system;
// everything else goes nowhere. Every desktop applies this one rule.
enum class Navigation { stay, open_outside, refuse };
Navigation navigation_for(std::string_view url, std::string_view local_origin);

} // namespace halvoro::shell
