/*
 * Checks an installer that arrives in pieces against a minisign signature and public key, both
 * wrapped in base64. begin decodes the two texts and opens the hash that the signature's form
 * needs, update feeds it, and finish verifies the file signature, then the signature over the
 * trusted comment, and last the version named in that comment. The key, the signature and the
 * running hash sit in one State between the calls, so pieces must come in file order and finish
 * ends the check. verify_signature runs the three steps over bytes in memory; signature_policy and
 * finish_for tie them to an offered release.
 */
#include "updater/signature.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <sodium.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "updater/feed.h"
#include "updater/state.h"

namespace zelmapp::updater {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The trailing space is part of the prefix: read_signature cuts it off, and the rest must be byte
// for byte the text the global signature covers.
constexpr std::string_view TRUSTED = "trusted comment: ";

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    // True for algorithm "ED", where sig covers the BLAKE2b-512 digest of the file; false for
    // "Ed", where it covers the file's bytes.
    bool prehashed = false;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    std::string trusted_comment;
    // The second signature, made over sig followed by trusted_comment.
    std::array<unsigned char, crypto_sign_BYTES> global{};
};

// The lines of a decoded file, without their line ends; a final line end
// leaves no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text, so the decoded string must outlive them. "a\r\nb\n" gives "a" and
    // "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Undoes the outer base64 layer only; the key and signature lines inside carry a second one.
std::optional<std::string> decoded_text(std::string_view b64) {
    auto bytes = base::base64_decode(b64);
    if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
    return *bytes;
}

std::optional<PublicKey> read_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED)) return std::nullopt;
    auto raw = base::base64_decode(lines[1]);
    // Two algorithm letters, eight key id bytes and 32 key bytes make 42; the size is tested
    // before substr looks at the letters.
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed") return std::nullopt;
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

std::optional<Signature> read_signature(std::string_view text) {
    auto lines = lines_of(text);
    // The line count is tested first so that the indexes exist. The untrusted comment is checked
    // for its prefix and then dropped, as neither signature covers it.
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) return std::nullopt;
    auto raw = base::base64_decode(lines[1]);
    if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES) return std::nullopt;
    Signature sig;
    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm == "ED") sig.prehashed = true;
    else if (algorithm != "Ed") return std::nullopt;
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, crypto_sign_BYTES, sig.sig.begin());
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = base::base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
    std::copy_n(global->begin(), crypto_sign_BYTES, sig.global.begin());
    return sig;
}

// Signing the 64 signature bytes together with the comment binds the two, so a comment taken from
// another signature fails here.
bool global_valid(const Signature& sig, const PublicKey& key) {
    std::string global_message(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
    global_message += sig.trusted_comment;
    return crypto_sign_verify_detached(sig.global.data(), reinterpret_cast<const unsigned char*>(global_message.data()),
                                       global_message.size(), key.key.data()) == 0;
}

// An Ed25519 signature over a message whose SHA-512 state already holds
// R || A || message: S is canonical, R and A are points of the main group,
// and [S]B - [k]A is R for k = the digest reduced. The same equation the
// library's one-shot check tests, taken apart so the message can stream.
bool legacy_valid(const std::array<unsigned char, crypto_sign_BYTES>& sig, const PublicKey& key,
                  crypto_hash_sha512_state& hashed) {
    const unsigned char* r = sig.data();
    const unsigned char* s = sig.data() + 32;
    // The reduction takes 64 bytes, little-endian, so S fills the low half and zeros the rest. A
    // canonical S comes back unchanged; group order + 5 comes back as 5 and is refused.
    std::array<unsigned char, 64> wide{};
    std::copy_n(s, 32, wide.begin());
    std::array<unsigned char, 32> reduced{};
    crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
    if (sodium_memcmp(reduced.data(), s, 32) != 0) return false;
    if (!crypto_core_ed25519_is_valid_point(r) || !crypto_core_ed25519_is_valid_point(key.key.data())) return false;
    std::array<unsigned char, 64> digest{};
    crypto_hash_sha512_final(&hashed, digest.data());
    std::array<unsigned char, 32> k{};
    crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
    std::array<unsigned char, 32> sb{}, ka{}, check{};
    // libsodium also answers non-zero for a zero scalar, so S = 0 ends here.
    if (crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0) return false;
    if (crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), key.key.data()) != 0) return false;
    if (crypto_core_ed25519_sub(check.data(), sb.data(), ka.data()) != 0) return false;
    return sodium_memcmp(check.data(), r, 32) == 0;
}

// Drops each leading small v, so "vv1.2.0" becomes "1.2.0"; a capital V stays.
std::string_view strip_v(std::string_view s) {
    while (s.starts_with('v')) s.remove_prefix(1);
    return s;
}

bool versions_match(std::string_view signed_version, std::string_view expected) {
    auto a = parse_semver(strip_v(signed_version));
    auto b = parse_semver(strip_v(expected));
    if (a && b) return *a == *b;  // build metadata takes part
    // When either side is not a semantic version, the texts must be equal as given, with any
    // leading v still on.
    return signed_version == expected;
}

}  // namespace

// Only one of the two hash states is initialised, chosen by sig.prehashed; update and finish must
// branch on the same flag.
struct SignatureCheck::State {
    PublicKey key;
    Signature sig;
    crypto_generichash_state prehash;
    crypto_hash_sha512_state legacy;
    bool finished = false;
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because State is complete only in this file. A
// moved-from check holds no state, so update and finish must not be called on it.
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

Result<SignatureCheck> SignatureCheck::begin(std::string_view signature_text, std::string_view public_key_text) {
    // sodium_init answers 1 when it has already run, so only a negative result is a failure and
    // repeated checks are fine.
    if (sodium_init() < 0) return fail("signature", "the signature library did not start");
    auto key_text = decoded_text(public_key_text);
    if (!key_text) return fail("signature", "the updater public key does not decode");
    auto key = read_public_key(*key_text);
    if (!key) return fail("signature", "the updater public key is not a minisign key");
    auto sig_text = decoded_text(signature_text);
    if (!sig_text) return fail("signature", "the signature does not decode");
    auto sig = read_signature(*sig_text);
    if (!sig) return fail("signature", "the signature is not a minisign signature");
    auto state = std::make_unique<State>();
    state->key = *key;
    state->sig = *sig;
    if (sig->prehashed) {
        // Unkeyed, with a 64-byte output; finish must ask for the same length.
        crypto_generichash_init(&state->prehash, nullptr, 0, crypto_generichash_BYTES_MAX);
    } else {
        // The legacy form signs the bytes themselves: its hash starts with R and A.
        crypto_hash_sha512_init(&state->legacy);
        // R is the first half of the signature. R and A must go in before the first piece of the
        // file.
        crypto_hash_sha512_update(&state->legacy, sig->sig.data(), 32);
        crypto_hash_sha512_update(&state->legacy, key->key.data(), key->key.size());
    }
    return SignatureCheck(std::move(state));
}

void SignatureCheck::update(std::string_view piece) {
    const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
    if (state_->sig.prehashed) crypto_generichash_update(&state_->prehash, data, piece.size());
    else crypto_hash_sha512_update(&state_->legacy, data, piece.size());
}

Status SignatureCheck::finish(std::string_view expected_version, bool require_signed_version) {
    auto& st = *state_;
    if (st.finished) return fail("signature", "the signature check was already finished");
    // Set before the outcome is known, because finalising uses up the hash state: a failed check
    // cannot be retried either.
    st.finished = true;
    // A different key id skips the curve work and gives the same reason text as a bad signature.
    bool file_ok = st.sig.key_id == st.key.key_id;
    if (file_ok && st.sig.prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&st.prehash, digest.data(), digest.size());
        file_ok = crypto_sign_verify_detached(st.sig.sig.data(), digest.data(), digest.size(), st.key.key.data()) == 0;
    } else if (file_ok) {
        file_ok = legacy_valid(st.sig.sig, st.key, st.legacy);
    }
    // The comment is not read until both signatures hold, since its version decides the next step.
    if (!file_ok || !global_valid(st.sig, st.key)) return fail("signature", "the kept installer does not match its signature");

    std::string_view comment = st.sig.trusted_comment;
    // Fields are separated by tabs: "timestamp:1\tversion:1.2.0" fails the prefix test once, then
    // yields "1.2.0". The first version field decides, and later ones are not looked at.
    while (true) {
        auto tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.starts_with("version:")) {
            if (!versions_match(field.substr(8), expected_version))
                return fail("signed_version", "the kept installer was signed for another version");
            return {};
        }
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    // A signature without a version field passes unless the caller demands one.
    if (require_signed_version) return fail("signed_version", "the kept installer's signature names no version");
    return {};
}

Status verify_signature(std::string_view bytes, std::string_view signature_text, std::string_view public_key_text,
                        std::string_view expected_version, bool require_signed_version) {
    auto check = SignatureCheck::begin(signature_text, public_key_text);
    if (!check) return std::unexpected(check.error());
    check->update(bytes);
    return check->finish(expected_version, require_signed_version);
}

Result<SignatureCheck> signature_policy(const App& app, const OfferedRelease& release, std::string_view kept_signature) {
    auto key = configured_public_key(app);
    if (!key) return fail("signature", "this build has no updater public key");
    // Compared as raw text before any decoding, so a kept signature for another release is refused
    // without reading the installer.
    if (kept_signature != release.signature) return fail("signature", "the kept signature is not the one the release names");
    return SignatureCheck::begin(kept_signature, *key);
}

Status finish_for(const App& app, const OfferedRelease& release, SignatureCheck& check) {
    return check.finish(release.version, require_signed_version(app));
}

}  // namespace zelmapp::updater
