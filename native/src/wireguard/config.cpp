/*
 * Builds and rewrites the WireGuard tunnel configuration text and manages the files kept beside
 * it. Text passes line by line through split_lines, then a per-line rewriter, then join_lines, so
 * a carriage return before a line feed is dropped and a final line feed is not kept. The
 * configuration file and the relay record share one folder: make_tunnel_config_dir makes it before
 * either file is written, and read_virtual_ip and read_relay_record read the files back. Other
 * helpers refuse custom DNS text that holds control characters, pick a tool's bundled path and
 * quote paths for messages.
 */
#include "wireguard/config.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

#include <charconv>
#include <cstdio>

namespace halvoro::wireguard {
namespace {

// Puts a line feed between lines but none after the last one; an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

// The whole trimmed line is compared without regard to ASCII case, so "[interface]" also opens the
// section.
bool is_interface_header(std::string_view trimmed) {
    return equals_ascii_ignoring_case(trimmed, "[Interface]");
}

// With RELAY_MTU at 1400 this gives "MTU = 1400".
std::string mtu_line() {
    return fill("MTU = {}", RELAY_MTU);
}

} // namespace

std::string direct_endpoint() {
    return fill("{}:{}", std::string(SERVER_ADDRESS), DIRECT_PORT);
}

// Trace: "a\r\nb\n" gives "a" and "b", because start reaches the text's size after the last feed.
// "\n\n" gives two empty lines. An empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_feed = end != std::string_view::npos;
        if (!has_feed) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // The carriage return is dropped only when a line feed follows, so a last line that ends
        // in "\r" keeps it.
        if (has_feed && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // For the last line without a feed, end equals the size, so start passes it and the loop
        // ends.
        start = end + 1;
    }
    return lines;
}

std::string rewrite_dns_line(std::string_view line, std::string_view custom_dns) {
    // The whole line, leading blanks included, is replaced. Lines that do not match come back
    // unchanged.
    if (trim_unicode(line).starts_with("DNS")) {
        return fill("DNS = {}", std::string(custom_dns));
    }
    return std::string(line);
}

std::string rewrite_endpoint_line(std::string_view line) {
    if (trim_unicode(line).starts_with("Endpoint")) {
        return fill("Endpoint = {}", direct_endpoint());
    }
    return std::string(line);
}

std::string rewrite_dns(std::string_view text, std::string_view custom_dns) {
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text)) {
        out.push_back(rewrite_dns_line(line, custom_dns));
    }
    return join_lines(out);
}

std::string rewrite_endpoints(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text)) {
        out.push_back(rewrite_endpoint_line(line));
    }
    return join_lines(out);
}

std::string rewrite_relay_config(std::string_view text) {
    std::vector<std::string> out;
    bool in_interface = false;
    bool mtu_written = false;
    for (std::string_view line : split_lines(text)) {
        const std::string_view t = trim_unicode(line);
        if (is_interface_header(t)) {
            out.emplace_back(line);
            in_interface = true;
            continue;
        }
        // Blank lines pass through untouched, so an added MTU line lands right before the next
        // header, after any blank lines.
        if (t.empty()) {
            out.emplace_back(line);
            continue;
        }
        // Any other header ends the Interface section. If no MTU line was written by then, one is
        // inserted just before the header.
        if (t.starts_with("[")) {
            if (in_interface && !mtu_written) {
                out.push_back(mtu_line());
                mtu_written = true;
            }
            in_interface = false;
        }
        // MTU lines in the three casings are replaced wherever they stand, and each one counts as
        // written.
        if (t.size() >= 3 &&
            (t.starts_with("MTU") || t.starts_with("Mtu") || t.starts_with("mtu"))) {
            out.push_back(mtu_line());
            mtu_written = true;
            continue;
        }
        // Case-sensitive: the line goes to the local relay port instead of the server.
        if (t.starts_with("Endpoint")) {
            out.push_back(fill("Endpoint = 127.0.0.1:{}", RELAY_LOCAL_PORT));
            continue;
        }
        out.emplace_back(line);
    }
    // Interface is the last section and has no MTU line, so the line goes at the end of the text.
    if (in_interface && !mtu_written) {
        out.push_back(mtu_line());
    }
    return join_lines(out);
}

Status check_custom_dns(std::string_view custom_dns) {
    for (std::size_t i = 0; i < custom_dns.size();) {
        char32_t cp = 0;
        const std::size_t n = code_point_at(custom_dns, i, cp);
        const bool control =
            cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
        if (n == 0 || control) {
            return fail(std::string(CUSTOM_DNS_CONTROL_CHARACTERS));
        }
        i += n;
    }
    return ok();
}

std::string tunnel_config_dir(const TunnelContext& ctx) {
    return platform::join_path(platform::join_path(ctx.program_data_dir, "Halvoro"), "tunnel");
}

std::string tunnel_config_path(const TunnelContext& ctx) {
    return platform::join_path(tunnel_config_dir(ctx), fill("{}.conf", std::string(TUNNEL_NAME)));
}

namespace {

// The parent "Halvoro" is made before "tunnel" inside it. HALVORO_TRY returns the first failure
// and skips the rest.
Status make_tunnel_config_dir(const TunnelContext& ctx) {
    const std::string folder = tunnel_config_dir(ctx);
    for (const std::string& dir : {platform::parent_path(folder), folder}) {
        HALVORO_TRY(platform::make_private_folder(dir));
    }
    return ok();
}

} // namespace

Result<std::unique_ptr<platform::HeldFile>> write_tunnel_config(const TunnelContext& ctx,
                                                                std::string_view text) {
    // The folder is made again on every write, so a removed folder does not make the write fail.
    HALVORO_TRY(make_tunnel_config_dir(ctx));
    return platform::write_private_file(tunnel_config_path(ctx), text);
}

std::string relay_record_path(const TunnelContext& ctx) {
    return platform::join_path(tunnel_config_dir(ctx), "relay-process");
}

// One line: the id in decimal, a blank, the start as the system gave it.
Status write_relay_record(const TunnelContext& ctx, const platform::ProcessStamp& relay) {
    HALVORO_TRY(make_tunnel_config_dir(ctx));
    HALVORO_TRY(platform::write_private_file(relay_record_path(ctx),
                                             fill("{} {}\n", relay.id, relay.started)));
    return ok();
}

// Accepts only "id started\n". The final line feed must be there, so a cut-off write is refused.
// The blank may be neither first nor last. The id must be decimal digits alone, fit in 32 bits and
// not be zero. Example: "4120 13391\n" gives id 4120 and start "13391". "4120 1 2\n" is refused,
// because the start text then holds a blank.
std::optional<platform::ProcessStamp> read_relay_record(const TunnelContext& ctx) {
    const auto bytes = platform::read_file(relay_record_path(ctx));
    if (!bytes || !bytes->ends_with('\n')) {
        return std::nullopt;
    }
    const std::string_view line = std::string_view(*bytes).substr(0, bytes->size() - 1);
    const auto blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos || blank == line.size() - 1) {
        return std::nullopt;
    }
    const std::string_view digits = line.substr(0, blank);
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size() || id == 0) {
        return std::nullopt;
    }
    const std::string_view started = line.substr(blank + 1);
    for (const char c : started) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
            return std::nullopt;
        }
    }
    return platform::ProcessStamp{id, std::string(started)};
}

std::optional<std::string> read_virtual_ip(const TunnelContext& ctx) {
    auto bytes = platform::read_file(tunnel_config_path(ctx));
    if (!bytes || !is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    for (std::string_view line : split_lines(*bytes)) {
        if (!trim_unicode(line).starts_with("Address")) {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string_view value = trim_unicode(line.substr(eq + 1));
        while (value.ends_with("/32")) {
            value.remove_suffix(3);
        }
        return std::string(value);
    }
    return std::nullopt;
}

std::string resolve_tool_path(std::string_view resource_dir, std::string_view exe) {
    const std::string bundled = platform::join_path(
        platform::join_path(platform::join_path(resource_dir, "resources"), "bin"), exe);
    if (platform::path_exists(bundled)) {
        return bundled;
    }
    // The fallback path is returned whether or not anything exists there.
    return platform::join_path(platform::join_path(resource_dir, "bin"), exe);
}

// Example: C:\a"b becomes "C:\\a\"b". Valid characters that are not ASCII and not control
// characters are copied as their original bytes.
std::string quoted_path(std::string_view path) {
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        char32_t cp = 0;
        const std::size_t n = code_point_at(path, i, cp);
        if (n == 0) {
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
                out += buffer;
            } else {
                out.append(path.substr(i, n));
            }
        }
        i += n;
    }
    out += '"';
    return out;
}

} // namespace halvoro::wireguard
