#pragma once

#include <string>
#include <string_view>

namespace halvoro::testing {

// Why the system's credential store cannot be reached in this run, or "" when it can.
std::string real_store_unavailable();

// Stores the bytes as the entry's secret exactly as given, past the facility's encoding.
void store_raw_secret(std::string_view service, std::string_view account, std::string_view bytes);

} // namespace halvoro::testing
