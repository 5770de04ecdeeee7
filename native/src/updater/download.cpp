/*
 * Streams a release's installer into a staged file and then verifies it. download_installer opens
 * an InstallerDownload, which parses the signature, matches its key id and creates the staged
 * file, and drives it from the HTTP callbacks. on_head records the status and sends Started for a
 * 2xx answer, and on_chunk writes each block and sends Progress. After the request, finish sends
 * Finished, locks the file, drops the writer and verifies what the lock holds. The progress
 * messages are ordered JSON events, each carrying an event name and, where there is one, a data
 * object.
 */
#include "updater/download.hpp"

#include "common/format.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace halvoro::updater {

namespace {

// The announced length, when the body is not chunked and the header is a plain number.
std::optional<std::uint64_t> content_length(const std::vector<platform::HttpHeader>& headers) {
    // header() is a member of HttpResponse, so a throwaway response holding these headers is built
    // to reuse that lookup.
    platform::HttpResponse head;
    head.headers = headers;
    const auto length = head.header("content-length");
    // Any transfer-encoding header, or a missing or empty content-length, gives no length, and
    // Started then carries null.
    if (head.header("transfer-encoding") || !length || length->empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : *length) {
        // The bound keeps value * 10 + 9 within 64 bits. It also refuses some values that would
        // just fit, such as 18446744073709551615, because before its last digit the value is
        // 1844674407370955161, above the limit 1844674407370955160. Any non-digit, a sign or a
        // blank included, refuses too.
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
            return std::nullopt;
        }
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

} // namespace

ProgressMessage started_message(std::optional<std::uint64_t> content_length) {
    // Left null when the length is unknown, so the page receives contentLength: null.
    ProgressMessage length = nullptr;
    if (content_length) {
        length = *content_length;
    }
    return ProgressMessage{{"event", "Started"}, {"data", {{"contentLength", length}}}};
}

ProgressMessage progress_message(std::uint64_t chunk_length) {
    return ProgressMessage{{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
}

ProgressMessage finished_message() {
    return ProgressMessage{{"event", "Finished"}};
}

std::string installer_file_name(const Release& release) {
    return halvoro::fill("Halvoro-{}-setup.exe", release.version);
}

Result<InstallerDownload> InstallerDownload::begin(const Release& release, const PublicKey& key,
                                                   const std::string& parent_dir,
                                                   ProgressChannel channel) {
    // The signature is parsed and its key id matched before the staged file is created, so a
    // release signed with another key fails without touching the disk.
    auto signature = parse_signature(release.signature);
    if (!signature) {
        return fail(signature.error());
    }
    // The SignatureCheck built here only tests the key id; the real check is made again in finish
    // over the locked file.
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
    // The path is read before the file pointer is moved into the download.
    download.path_ = (*file)->path();
    download.file_ = std::move(*file);
    download.channel_ = std::move(channel);
    return download;
}

void InstallerDownload::started(std::optional<std::uint64_t> content_length) {
    channel_(started_message(content_length));
}

Status InstallerDownload::chunk(std::string_view bytes) {
    // A failed write returns before Progress is sent, so the page only counts bytes that reached
    // the file.
    if (auto written = file_->write(bytes); !written) {
        return written;
    }
    channel_(progress_message(bytes.size()));
    return ok();
}

Result<VerifiedInstaller> InstallerDownload::finish() {
    // Finished is sent before locking and verifying, so it marks the end of the body, not a passed
    // check.
    channel_(finished_message());
    auto locked = file_->lock();
    // The writer is released right after lock(), whether or not the lock succeeded.
    file_.reset();
    if (!locked) {
        return fail(locked.error());
    }
    // Checked through the lock, after the writer is gone: what passes is what will run.
    if (auto verified = verify_file(**locked, key_, signature_); !verified) {
        (void)(*locked)->remove();
        // A file that fails verification is removed first; a failure to remove it is ignored, and
        // the verification error is returned.
        return fail(verified.error());
    }
    return VerifiedInstaller{version_, std::move(*locked)};
}

Result<VerifiedInstaller> download_installer(platform::HttpClient& client, const Release& release,
                                             const PublicKey& key, const std::string& parent_dir,
                                             ProgressChannel channel) {
    auto installer = InstallerDownload::begin(release, key, parent_dir, std::move(channel));
    if (!installer) {
        return fail(installer.error());
    }
    // Set by on_head; until then it is 0, which on_chunk treats as a non-2xx answer.
    int status = 0;
    // on_chunk can only answer true or false to the HTTP layer, so the write error text is kept
    // here for after the request.
    std::optional<std::string> write_failure;
    platform::HttpRequest request;
    request.url = release.url;
    request.on_head = [&](int s, const std::vector<platform::HttpHeader>& headers) {
        status = s;
        if (status >= 200 && status < 300) {
            installer->started(content_length(headers));
        }
    };
    request.on_chunk = [&](std::string_view bytes) {
        // Chunks of a non-2xx answer are refused, so nothing of an error body is written to the
        // installer file.
        if (status < 200 || status >= 300) {
            return false;
        }
        if (auto written = installer->chunk(bytes); !written) {
            write_failure = written.error();
            return false;
        }
        return true;
    };
    auto response = client.send(request);
    // The checks run in a fixed order: a transport failure, then a non-2xx status, then a write
    // failure, then an incomplete body, and the first that applies is reported.
    if (!response) {
        return fail(response.error().text());
    }
    if (response->status < 200 || response->status >= 300) {
        return fail(halvoro::fill("Download request failed with status: {}", response->status));
    }
    if (write_failure) {
        return fail(*write_failure);
    }
    if (!response->body_complete) {
        return fail(platform::HttpFailure{platform::HttpFailureKind::decode, release.url}.text());
    }
    // Reached only for a 2xx answer whose body was fully written.
    return installer->finish();
}

} // namespace halvoro::updater
