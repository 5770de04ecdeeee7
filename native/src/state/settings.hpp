#pragma once

#include <string>

namespace halvoro::state {

// The user's four settings; field order is the JSON key order.
struct Settings {
    bool keep_in_background = true;
    bool launch_on_startup = false;
    std::string custom_dns;
    bool kill_switch = false;

    bool operator==(const Settings&) const = default;
};

} // namespace halvoro::state
