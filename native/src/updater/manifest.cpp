/*
 * Reads the update manifest JSON into a Release and decides whether an endpoint's answer offers an
 * update. parse_manifest checks that the version parses as a semantic version, reads the optional
 * notes and pub_date, then takes url and signature from the chosen platforms entry or from the top
 * level. read_check_answer maps the status code and compares the offered version with the running
 * one.
 */
#include "updater/manifest.hpp"

#include "common/format.hpp"
#include "updater/version.hpp"

#include <nlohmann/json.hpp>

namespace halvoro::updater {
namespace {

using nlohmann::json;

// `where` is appended to the message: empty for top-level keys, or for example " for
// windows-x86_64-nsis" inside platforms.
Result<std::string> required_text(const json& object, const char* key, std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return fail(halvoro::fill("the update manifest has no text `{}`{}", key, where));
    }
    return it->get<std::string>();
}

// Absent and null both mean "not given".
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>();
    }
    // A value of another type, such as a number, fails rather than being turned into text.
    if (!it->is_string()) {
        return fail(halvoro::fill("the update manifest's `{}` is not a text", key));
    }
    return std::optional<std::string>(it->get<std::string>());
}

} // namespace

Result<Release> parse_manifest(std::string_view body) {
    // Parsed without exceptions: invalid JSON yields a discarded value, checked here together with
    // the non-object case.
    const json manifest = json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return fail("the update manifest is not a JSON object");
    }
    Release release;
    auto version = required_text(manifest, "version", "");
    if (!version) {
        return fail(version.error());
    }
    // The version text is kept as given; the parsed Version only serves as the check.
    if (auto valid = parse_version(*version); !valid) {
        return fail(valid.error());
    }
    release.version = std::move(*version);
    auto notes = optional_text(manifest, "notes");
    auto pub_date = optional_text(manifest, "pub_date");
    // Both fields are read before either is checked, so when both fail, the notes error is the one
    // reported.
    if (!notes || !pub_date) {
        return fail(!notes ? notes.error() : pub_date.error());
    }
    release.notes = std::move(*notes);
    release.pub_date = std::move(*pub_date);

    // With no platforms key, url and signature are read from the manifest object itself.
    const json* entry = &manifest;
    std::string where;
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object()) {
            return fail("the update manifest's `platforms` is not an object");
        }
        entry = nullptr;
        // The NSIS key is tried first. When it is present but not an object, the generic key is
        // not tried and the manifest fails.
        for (std::string_view key : PLATFORM_KEYS) {
            if (const auto found = platforms->find(key); found != platforms->end()) {
                entry = &*found;
                where = halvoro::fill(" for {}", key);
                break;
            }
        }
        if (entry == nullptr || !entry->is_object()) {
            return fail(halvoro::fill("the update manifest has no entry for {} or {}",
                                      PLATFORM_KEYS[0], PLATFORM_KEYS[1]));
        }
    }
    auto url = required_text(*entry, "url", where);
    auto signature = required_text(*entry, "signature", where);
    // As above, when both fail, the url error is the one reported.
    if (!url || !signature) {
        return fail(!url ? url.error() : signature.error());
    }
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

Result<std::optional<Release>> read_check_answer(int status, std::string_view body) {
    // 204 means no update whatever the body holds, and it is checked before the 2xx range.
    if (status == 204) {
        return std::optional<Release>();
    }
    if (status < 200 || status > 299) {
        return fail(halvoro::fill("the update endpoint answered with status {}", status));
    }
    auto release = parse_manifest(body);
    if (!release) {
        return fail(release.error());
    }
    // The offered version is parsed again and compared with CURRENT_VERSION; an equal or older one
    // gives no update.
    auto newer = is_newer_than_current(release->version);
    if (!newer) {
        return fail(newer.error());
    }
    if (!*newer) {
        return std::optional<Release>();
    }
    return std::optional<Release>(std::move(*release));
}

} // namespace halvoro::updater
