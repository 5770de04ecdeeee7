#pragma once

// A record of its own, header only, so tunnel control can take the paths without the rest
// of the state library.

#include <string>

namespace halvoro::state {

// Paths of the three outside tools, resolved once at start.
struct ToolPaths {
    std::string wireguard;
    std::string wg;
    std::string wstunnel;

    bool operator==(const ToolPaths&) const = default;
};

} // namespace halvoro::state
