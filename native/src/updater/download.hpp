#pragma once

#include "common/result.hpp"
#include "platform/http.hpp"
#include "platform/locked_file.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace halvoro::updater {

// The download-progress messages sent to the page through the bridge's channel, written
// with their keys in this order.
using ProgressMessage = nlohmann::ordered_json;
ProgressMessage started_message(std::optional<std::uint64_t> content_length);
ProgressMessage progress_message(std::uint64_t chunk_length);
ProgressMessage finished_message();

// Receives one message at a time, in order, on the thread that feeds the download.
using ProgressChannel = std::function<void(const ProgressMessage& message)>;

// The installer whose signature held, still locked: it must stay alive until the installer
// has been started from it.
struct VerifiedInstaller {
    std::string version;
    std::unique_ptr<platform::LockedFile> file;
};

// "Halvoro-{version}-setup.exe"; the version is a checked semantic version, so it holds
// nothing a path could trip over.
std::string installer_file_name(const Release& release);

// One installer download. The HTTP layer, having had a 2xx answer to a GET of the
// release's `url`, calls started() once with the announced length, chunk() for every block
// it reads, and finish() at the end of the body; on a failed request it just drops this.
class InstallerDownload {
public:
    // Reads the release's signature and checks its key id before anything is downloaded.
    // The installer is written to a fresh private folder under `parent_dir`.
    static Result<InstallerDownload> begin(const Release& release, const PublicKey& key,
                                           const std::string& parent_dir, ProgressChannel channel);

    // Where the installer is being written.
    const std::string& path() const { return path_; }

    void started(std::optional<std::uint64_t> content_length);
    Status chunk(std::string_view bytes);
    // Sends "Finished", locks the file and checks the signature over what the lock holds;
    // a file that fails is deleted.
    Result<VerifiedInstaller> finish();

private:
    InstallerDownload() = default;

    std::string version_;
    std::string path_;
    PublicKey key_;
    Signature signature_;
    std::unique_ptr<platform::StagedFile> file_;
    ProgressChannel channel_;
};

// Downloads the release's installer with a GET of its `url` into a fresh private folder
// under `parent_dir`, reporting progress on `channel`, and checks its signature. Runs on
// the calling thread, for as long as the download takes.
Result<VerifiedInstaller> download_installer(platform::HttpClient& client, const Release& release,
                                             const PublicKey& key, const std::string& parent_dir,
                                             ProgressChannel channel);

} // namespace halvoro::updater
