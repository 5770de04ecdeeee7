#pragma once

// The page's built files, embedded when the program is built (tools/embed-assets).

#include "shell/types.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvoro::app {

struct EmbeddedAsset {
    std::string_view key;                  // "/" + the path below the build folder, "/" separators
    std::span<const unsigned char> brotli; // one Brotli stream, 22-bit window
    std::size_t size = 0;                  // the decompressed bytes
};

struct EmbeddedAssets {
    std::span<const EmbeddedAsset> files;
    // "'sha256-<Base64>'" of each uncompressed script, for a content-security policy; none
    // is configured, so nothing reads them.
    std::span<const std::string_view> script_hashes;
};

// The decompressed bytes of the key's stream; none when the key is absent or its stream does
// not decompress to exactly its recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAssets& assets, std::string_view key);

// The file for a request path: one trailing "/" removed, percent-decoded, the empty path as
// "index.html"; then the key, the key + ".html", the key + "/index.html" and "/index.html",
// the first that decompresses. Any thread.
std::optional<shell::Asset> serve_asset(const EmbeddedAssets& assets, std::string_view path);

// The same file's stream as it is embedded, found in the same order by the first key present,
// for a client that decodes Brotli itself: nothing is decompressed, so a corrupt stream is
// not found out here (the build writes each stream with its size). Any thread.
std::optional<shell::StoredAsset> stored_asset(const EmbeddedAssets& assets, std::string_view path);

std::string mime_type_for(std::string_view key);

} // namespace halvoro::app

namespace halvoro {
// Generated at build time from dist/.
extern const app::EmbeddedAssets EMBEDDED_ASSETS;
} // namespace halvoro
