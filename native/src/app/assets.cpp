#include "app/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace halvoro::app {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%XX" sequences become bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The keys a request path may name, in the order they are tried.
std::array<std::string, 4> candidate_keys(std::string_view path) {
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode(path);
    if (decoded.starts_with('/')) {
        decoded.erase(0, 1);
    }
    if (decoded.empty()) {
        decoded = "index.html";
    }
    const std::string key = "/" + decoded;
    return {key, key + ".html", key + "/index.html", std::string("/index.html")};
}

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view key) {
    for (const EmbeddedAsset& asset : assets.files) {
        if (asset.key == key) {
            return &asset;
        }
    }
    return nullptr;
}

} // namespace

std::optional<std::string> decompress_asset(const EmbeddedAssets& assets, std::string_view key) {
    const EmbeddedAsset* found = find_asset(assets, key);
    if (found == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    // One call into an output of the recorded size: no growing buffer, no copies. One byte of
    // room more, because the decoder stops short of the stream's end when the output is full,
    // and so that a stream longer than recorded shows.
    bool whole = false;
    const std::size_t room = found->size + 1;
    std::string out;
    // GCC 12's library can hand the callback the grown capacity, not the size asked for.
    out.resize_and_overwrite(room, [&](char* data, std::size_t) {
        std::size_t available_in = found->brotli.size();
        const std::uint8_t* next_in = found->brotli.data();
        std::size_t available_out = room;
        auto* next_out = reinterpret_cast<std::uint8_t*>(data);
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Bytes after the end of the stream, or fewer or more bytes than recorded, make it
        // corrupt as well.
        whole = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 && available_out == 1;
        return whole ? found->size : 0;
    });
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

std::optional<shell::Asset> serve_asset(const EmbeddedAssets& assets, std::string_view path) {
    for (const std::string& candidate : candidate_keys(path)) {
        if (auto bytes = decompress_asset(assets, candidate)) {
            return shell::Asset{std::move(*bytes), mime_type_for(candidate)};
        }
    }
    return std::nullopt;
}

std::optional<shell::StoredAsset> stored_asset(const EmbeddedAssets& assets,
                                               std::string_view path) {
    for (const std::string& candidate : candidate_keys(path)) {
        if (const EmbeddedAsset* found = find_asset(assets, candidate)) {
            return shell::StoredAsset{found->brotli, mime_type_for(candidate)};
        }
    }
    return std::nullopt;
}

std::string mime_type_for(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr std::array<Type, 12> TYPES{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    for (const Type& type : TYPES) {
        if (key.ends_with(type.extension)) {
            return std::string(type.mime);
        }
    }
    return "application/octet-stream";
}

} // namespace halvoro::app
