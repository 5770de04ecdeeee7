#include "updater/download.hpp"

#include "common/format.hpp"

#include <nlohmann/json.hpp>

namespace halvoro::updater {

std::string started_message(std::optional<std::uint64_t> content_length) {
    nlohmann::ordered_json length = nullptr;
    if (content_length) {
        length = *content_length;
    }
    return nlohmann::ordered_json{{"event", "Started"}, {"data", {{"contentLength", length}}}}
        .dump();
}

std::string progress_message(std::uint64_t chunk_length) {
    return nlohmann::ordered_json{{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}}
        .dump();
}

std::string finished_message() {
    return nlohmann::ordered_json{{"event", "Finished"}}.dump();
}

std::string installer_file_name(const Release& release) {
    return halvoro::fill("Halvoro-{}-setup.exe", release.version);
}

Result<InstallerDownload> InstallerDownload::begin(const Release& release, const PublicKey& key,
                                                   const std::string& parent_dir,
                                                   ProgressChannel channel) {
    auto signature = parse_signature(release.signature);
    if (!signature) {
        return fail(signature.error());
    }
    if (auto check = SignatureCheck::begin(key, *signature); !check) {
        return fail(check.error());
    }
    auto file = platform::create_staged_file(parent_dir, installer_file_name(release));
    if (!file) {
        return fail(file.error());
    }
    InstallerDownload download;
    download.version_ = release.version;
    download.key_ = key;
    download.signature_ = std::move(*signature);
    download.path_ = (*file)->path();
    download.file_ = std::move(*file);
    download.channel_ = std::move(channel);
    return download;
}

void InstallerDownload::started(std::optional<std::uint64_t> content_length) {
    channel_(started_message(content_length));
}

Status InstallerDownload::chunk(std::string_view bytes) {
    if (auto written = file_->write(bytes); !written) {
        return written;
    }
    channel_(progress_message(bytes.size()));
    return ok();
}

Result<VerifiedInstaller> InstallerDownload::finish() {
    channel_(finished_message());
    auto locked = file_->lock();
    file_.reset();
    if (!locked) {
        return fail(locked.error());
    }
    // Checked through the lock, after the writer is gone: what passes is what will run.
    if (auto verified = verify_file(**locked, key_, signature_); !verified) {
        (void)(*locked)->remove();
        return fail(verified.error());
    }
    return VerifiedInstaller{version_, std::move(*locked)};
}

} // namespace halvoro::updater
