#pragma once

#include "common/result.hpp"
#include "platform/locked_file.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace halvoro::updater {

inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view OTHER_KEY =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true; // "ED": over the BLAKE2b-512 of the file; "Ed" (legacy): the file
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{}; // over signature + trusted comment
};

// A minisign public-key file (comment line, key line), given as its base64 text the way the
// update signing key is set, or as the file's text itself.
Result<PublicKey> parse_public_key(std::string_view text);

// A minisign signature file (untrusted comment, signature, trusted comment, global
// signature), as its text or as the base64 of that text.
Result<Signature> parse_signature(std::string_view text);

// Checks a file's bytes against a signature as they come. The prehashed form hashes them as
// they pass; the legacy form has to keep the whole file until finish().
class SignatureCheck {
public:
    // Fails with OTHER_KEY when the signature names another key than `key`.
    static Result<SignatureCheck> begin(const PublicKey& key, const Signature& signature);
    SignatureCheck(SignatureCheck&&) noexcept;
    SignatureCheck& operator=(SignatureCheck&&) noexcept;
    ~SignatureCheck();

    void update(std::string_view bytes);
    // VERIFICATION_FAILED unless both the file's and the global signature hold.
    Status finish();

private:
    struct State;
    explicit SignatureCheck(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Reads the locked file from its start to its end and checks it.
Status verify_file(platform::LockedFile& file, const PublicKey& key, const Signature& signature);

// The update signing key of this build.
Result<PublicKey> update_signing_key();

} // namespace halvoro::updater
