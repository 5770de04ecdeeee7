#pragma once

#include "common/result.hpp"
#include "state/user.hpp"

#include <string>
#include <string_view>

namespace halvoro::state {

// The strict UserInfo reader: an object (keys in any order, others skipped, none twice) or
// an array of the three texts; blanks around it, nothing after it.
Result<UserInfo> parse_user_info(std::string_view json);

// Compact JSON, keys in declaration order.
std::string serialize_user_info(const UserInfo& user);

} // namespace halvoro::state
