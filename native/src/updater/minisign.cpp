/*
 * Parses minisign public keys and signatures and checks file contents against them with libsodium.
 * Both kinds of text may come wrapped in one more base64 layer; they are split into lines and
 * decoded into fixed-size binary fields whose first two bytes name the algorithm. SignatureCheck
 * keeps a BLAKE2b state or the whole file across begin, update and finish. finish verifies the
 * Ed25519 signature over the digest or the file, then the global signature over the signature plus
 * the trusted comment. verify_file feeds a locked file through a check in 64 KiB reads.
 */
#include "updater/minisign.hpp"

#include "build_settings.hpp"
#include "common/text.hpp"

#include <sodium.h>
#include <vector>

namespace halvoro::updater {
namespace {

constexpr std::string_view UNTRUSTED_MARK = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// No sodium_init(): base64, BLAKE2b (on its portable compression function) and Ed25519
// verification need no run-time set-up, and the call would link in every algorithm's SIMD
// variants, the random generator and the signing tables.

// Exactly `size` bytes from strict standard base64 (padding required, nothing around it).
bool decode_base64(std::string_view text, unsigned char* out, std::size_t size) {
    std::size_t length = 0;
    const char* end = nullptr;
    // With `end` given, decoding can stop early at an invalid character without failing, so the
    // end pointer must reach the end of the text. The length must also equal size, so a short
    // value fails.
    if (::sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    return end == text.data() + text.size() && length == size;
}

// The minisign text itself: given as is, or wrapped in one more layer of base64.
Result<std::string> unwrap(std::string_view text) {
    // Text that starts with the untrusted comment mark is taken as the minisign file itself;
    // anything else must be base64.
    if (text.starts_with(UNTRUSTED_MARK)) {
        return std::string(text);
    }
    const std::string_view b64 = trim_ascii(text, ASCII_LINE_BLANKS);
    // Every 4 characters decode to at most 3 bytes, and 3 more bytes are added as slack; 8
    // characters, for example, reserve 9 bytes.
    std::string out(b64.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // An empty or all-blank text is refused before decoding.
    if (b64.empty() ||
        ::sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                            b64.size(), nullptr, &length, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size()) {
        return fail(std::string(INVALID_ENCODING));
    }
    out.resize(length);
    return out;
}

// The lines, each without its line ending; a final line ending ends the text, blank
// trailing lines are allowed, anything else after the expected lines is not.
Result<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    // Each pass takes the text up to the next newline. A final newline leaves the text empty, so
    // it adds no empty line: "a\nb\n" gives "a" and "b".
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    // Only blank lines beyond the expected count are dropped, so a missing line is never made up
    // by padding.
    while (lines.size() > count && trim_ascii(lines.back(), ASCII_LINE_BLANKS).empty()) {
        lines.pop_back();
    }
    // The counts passed here are 2 and 4, so lines[0] exists once the size matches.
    if (lines.size() != count || !lines[0].starts_with(UNTRUSTED_MARK)) {
        return fail(std::string(INVALID_ENCODING));
    }
    return lines;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    auto file = unwrap(text);
    if (!file) {
        return fail(file.error());
    }
    auto lines = lines_of(*file, 2);
    if (!lines) {
        return fail(lines.error());
    }
    // 2 algorithm bytes, an 8-byte key id and a 32-byte Ed25519 public key; a key is accepted only
    // with the algorithm "Ed".
    unsigned char raw[2 + 8 + 32];
    if (!decode_base64(trim_ascii((*lines)[1], ASCII_LINE_BLANKS), raw, sizeof raw) ||
        raw[0] != 'E' || raw[1] != 'd') {
        return fail(std::string(INVALID_ENCODING));
    }
    PublicKey key;
    std::copy(raw + 2, raw + 10, key.key_id.begin());
    std::copy(raw + 10, raw + 42, key.key.begin());
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto file = unwrap(text);
    if (!file) {
        return fail(file.error());
    }
    auto lines = lines_of(*file, 4);
    if (!lines) {
        return fail(lines.error());
    }
    const auto& l = *lines;
    unsigned char raw[2 + 8 + 64];
    Signature sig;
    // The signature line holds 'E' then 'D' (prehashed) or 'd' (legacy), an 8-byte key id and a
    // 64-byte signature. The third line must start with the trusted prefix, and the fourth must
    // decode to exactly 64 bytes.
    if (!decode_base64(trim_ascii(l[1], ASCII_LINE_BLANKS), raw, sizeof raw) || raw[0] != 'E' ||
        (raw[1] != 'D' && raw[1] != 'd') || !l[2].starts_with(TRUSTED_PREFIX) ||
        !decode_base64(trim_ascii(l[3], ASCII_LINE_BLANKS), sig.global_signature.data(), 64)) {
        return fail(std::string(INVALID_ENCODING));
    }
    sig.prehashed = raw[1] == 'D';
    std::copy(raw + 2, raw + 10, sig.key_id.begin());
    std::copy(raw + 10, raw + 74, sig.signature.begin());
    // The comment is kept without its prefix but otherwise as it stands, since the global
    // signature covers exactly this text.
    sig.trusted_comment = std::string(l[2].substr(TRUSTED_PREFIX.size()));
    return sig;
}

struct SignatureCheck::State {
    PublicKey key;
    Signature signature;
    crypto_generichash_state hash{};
    std::string whole_file; // legacy form only
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

Result<SignatureCheck> SignatureCheck::begin(const PublicKey& key, const Signature& signature) {
    // The key ids are compared before any bytes are fed in, so a mismatch fails without reading
    // the file.
    if (signature.key_id != key.key_id) {
        return fail(std::string(OTHER_KEY));
    }
    auto state = std::make_unique<State>();
    state->key = key;
    state->signature = signature;
    // Unkeyed BLAKE2b with its 64-byte output, the digest that the prehashed form signs.
    if (signature.prehashed) {
        ::crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
    return SignatureCheck(std::move(state));
}

void SignatureCheck::update(std::string_view bytes) {
    if (state_->signature.prehashed) {
        ::crypto_generichash_update(
            &state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } else {
        state_->whole_file.append(bytes);
    }
}

Status SignatureCheck::finish() {
    const Signature& sig = state_->signature;
    const unsigned char* pk = state_->key.key.data();
    int rc = -1;
    if (sig.prehashed) {
        // The full 64-byte digest is the message the Ed25519 signature covers.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        ::crypto_generichash_final(&state_->hash, digest, sizeof digest);
        rc = ::crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, pk);
    } else {
        rc = ::crypto_sign_verify_detached(
            sig.signature.data(), reinterpret_cast<const unsigned char*>(state_->whole_file.data()),
            state_->whole_file.size(), pk);
    }
    // The file signature is checked first and the global one only if it held; both failures give
    // the same message.
    if (rc != 0) {
        return fail(std::string(VERIFICATION_FAILED));
    }
    // The global signature covers the 64 raw signature bytes followed by the trusted comment,
    // which ties the comment to this signature.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (::crypto_sign_verify_detached(sig.global_signature.data(),
                                      reinterpret_cast<const unsigned char*>(global.data()),
                                      global.size(), pk) != 0) {
        return fail(std::string(VERIFICATION_FAILED));
    }
    return ok();
}

Status verify_file(platform::LockedFile& file, const PublicKey& key, const Signature& signature) {
    auto check = SignatureCheck::begin(key, signature);
    if (!check) {
        return fail(check.error());
    }
    // Reads 64 KiB at a time until a read returns 0 bytes; a read error ends the check with that
    // error.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        auto n = file.read(buffer.data(), buffer.size());
        if (!n) {
            return fail(n.error());
        }
        if (*n == 0) {
            break;
        }
        check->update(std::string_view(buffer.data(), *n));
    }
    return check->finish();
}

Result<PublicKey> update_signing_key() {
    // The build's key text is parsed on every call, so a malformed key fails here.
    return parse_public_key(build::UPDATE_PUBKEY);
}

} // namespace halvoro::updater
