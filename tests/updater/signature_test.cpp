/*
 * Drives the minisign check of an update through three entries: verify_signature over whole bytes,
 * SignatureCheck fed in pieces, and signature_policy with finish_for on an application. The tests
 * sign with a fresh Signer and compare the outcome as text through reason(). Comparing the
 * message, not mere failure, shows which check refused, so a changed wording in the updater has to
 * be changed here too.
 */
#include "support.h"

#include "base/base64.h"
#include "updater/signature.h"

namespace zelmapp::updater_test {
namespace {

using updater::verify_signature;

const std::string BYTES = "MZ installer bytes \x01\x02\x03";

// Folds success and refusal into one string, so a failing comparison prints the refusal it got.
std::string reason(const Status& s) { return s ? std::string("ok") : s.error().message; }

TEST(Signature, PrehashedAndLegacySignaturesPass) {
    Signer signer;
    EXPECT_EQ(reason(verify_signature(BYTES, signer.sign_version(BYTES, "1.2.3"), signer.public_key(), "1.2.3", false)), "ok");
    EXPECT_EQ(reason(verify_signature(BYTES, signer.sign(BYTES, "version:1.2.3", false), signer.public_key(), "1.2.3", false)),
              "ok");
}

// The check streams: fed in pieces of any size, both forms judge as over
// the bytes whole; a legacy signature's own equation (computed here without
// the one-shot call) refuses a changed byte anywhere, another key, and an S
// pushed past the group order.
TEST(Signature, StreamedInPiecesBothFormsJudgeAsWhole) {
    Signer signer, other;
    // Longer than the 65536 piece and shorter than the 1 << 20 one: it goes through as four full
    // pieces and a rest of 37856, and also in one go.
    std::string big(300000, '\0');
    // The i / 7 term keeps the pattern from repeating after 256 bytes: index 0 gives 0, index 256
    // gives 36.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131 + i / 7) & 0xff);
    // Returns begin's refusal or finish's verdict. Empty bytes skip the loop, so finish runs
    // without any update and must still accept a signature over nothing.
    auto streamed = [](const std::string& bytes, const std::string& sig, const std::string& key, std::size_t piece) {
        auto check = updater::SignatureCheck::begin(sig, key);
        if (!check) return reason(std::unexpected(check.error()));
        for (std::size_t at = 0; at < bytes.size(); at += piece) check->update(std::string_view(bytes).substr(at, piece));
        return reason(check->finish("1.2.3", false));
    };
    for (const std::string& bytes : {std::string(), std::string("x"), BYTES, big}) {
        for (bool prehashed : {true, false}) {
            const std::string sig = signer.sign(bytes, "version:1.2.3", prehashed);
            const std::string what = std::to_string(bytes.size()) + (prehashed ? " pre-hashed" : " legacy");
            for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(65536), std::size_t(1) << 20})
                EXPECT_EQ(streamed(bytes, sig, signer.public_key(), piece), "ok") << what << " in pieces of " << piece;
            EXPECT_EQ(streamed(bytes, sig, other.public_key(), 4096), "the kept installer does not match its signature") << what;
            // An empty text has no byte to change, and size() - 1 would wrap round.
            if (bytes.empty()) continue;
            for (std::size_t at : {std::size_t(0), bytes.size() / 2, bytes.size() - 1}) {
                std::string changed = bytes;
                changed[at] ^= 0x20;
                EXPECT_EQ(streamed(changed, sig, signer.public_key(), 4096), "the kept installer does not match its signature")
                    << what << " changed at " << at;
            }
        }
    }
    // S + L is the same scalar, not the same signature: refused.
    std::string text = *base::base64_decode(signer.sign(BYTES, "version:1.2.3", false));
    // The decoded signature is lines of text; the second, between the first two newlines, holds
    // the file signature in base64.
    auto lines_end = text.find('\n');
    auto line_end = text.find('\n', lines_end + 1);
    // Decoded, the line is 2 bytes of algorithm, 8 of key id, 32 of R and 32 of S, which puts S at
    // 10 + 32 = 42.
    std::string raw = *base::base64_decode(text.substr(lines_end + 1, line_end - lines_end - 1));
    static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    unsigned carry = 0;
    // Adds least significant byte first: 0x20 plus 0xed makes 0x10d, so 0x0d is stored and 1
    // carried. The unsigned char cast keeps bytes from 0x80 up from turning negative and spoiling
    // the carry. A signer's S is below L, so the sum fits the 32 bytes.
    for (int i = 0; i < 32; ++i) {
        unsigned sum = (unsigned char)raw[10 + 32 + i] + L[i] + carry;
        raw[10 + 32 + i] = char(sum & 0xff);
        carry = sum >> 8;
    }
    text.replace(lines_end + 1, line_end - lines_end - 1, b64(raw));
    EXPECT_EQ(streamed(BYTES, b64(text), signer.public_key(), 4096), "the kept installer does not match its signature");
}

// Rows go from the key to the signature to the match, with one input spoiled in each, so the
// message points to that input.
TEST(Signature, RefusalsInTheirOrder) {
    Signer signer, other;
    const std::string sig = signer.sign_version(BYTES, "1.2.3");
    std::string flipped = BYTES;
    flipped[3] ^= 1;
    struct Case {
        std::string bytes, signature, key, why;
    } cases[] = {
        {BYTES, sig, "not base64!", "the updater public key does not decode"},
        {BYTES, sig, b64("untrusted comment: x\nshort\n"), "the updater public key is not a minisign key"},
        {BYTES, "%%%", signer.public_key(), "the signature does not decode"},
        {BYTES, b64("no signature here"), signer.public_key(), "the signature is not a minisign signature"},
        {BYTES, sig, other.public_key(), "the kept installer does not match its signature"},
        {flipped, sig, signer.public_key(), "the kept installer does not match its signature"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(verify_signature(c.bytes, c.signature, c.key, "1.2.3", false)), c.why);
}

TEST(Signature, AFlippedTrustedCommentFailsTheGlobalSignature) {
    Signer signer;
    // Same file signature, another trusted comment: only the global signature can tell.
    std::string text = *base::base64_decode(signer.sign_version(BYTES, "1.2.3"));
    // 13 is the length of version:1.2.3. The call below expects 9.9.9, so the version comparison
    // would agree with the altered comment and cannot be what refuses.
    text.replace(text.find("version:1.2.3"), 13, "version:9.9.9");
    EXPECT_EQ(reason(verify_signature(BYTES, b64(text), signer.public_key(), "9.9.9", false)),
              "the kept installer does not match its signature");
}

// The signatures are genuine, so the trusted comment alone decides. A leading v, even two, is
// ignored before 1.2.3 but not before 2024.1. A build suffix or pre-release makes another version,
// and a later matching field does not make up for a first that differs. With no version named, the
// flag decides: false passes, true refuses.
TEST(Signature, SignedVersionRules) {
    Signer signer;
    struct Case {
        std::string comment, expected;
        bool require;
        std::string why;
    } cases[] = {
        {"timestamp:1\tfile:setup.exe", "1.2.3", false, "ok"},
        {"timestamp:1\tfile:setup.exe", "1.2.3", true, "the kept installer's signature names no version"},
        {"version:v1.2.3", "1.2.3", false, "ok"},
        {"version:vv1.2.3", "1.2.3", false, "ok"},
        {"version:1.2.3+5", "1.2.3", false, "the kept installer was signed for another version"},
        {"version:1.2.3-beta.1", "1.2.3", false, "the kept installer was signed for another version"},
        {"version:2024.1", "2024.1", false, "ok"},
        {"version:v2024.1", "2024.1", false, "the kept installer was signed for another version"},
        {"version:1.0.0\tversion:1.2.3", "1.2.3", false, "the kept installer was signed for another version"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reason(verify_signature(BYTES, signer.sign(BYTES, c.comment), signer.public_key(), c.expected, c.require)),
                  c.why)
            << c.comment;
}

TEST(Signature, PolicyWantsTheKeyAndTheReleasesOwnSignature) {
    Signer signer;
    const std::string sig = signer.sign_version(BYTES, "1.2.3");
    updater::OfferedRelease release;
    release.version = "1.2.3";
    release.signature = sig;
    TestApp with_key(signer.public_key());
    auto policy = [&](TestApp& t, const std::string& kept) -> Status {
        auto check = updater::signature_policy(t.app, release, kept);
        if (!check) return std::unexpected(check.error());
        check->update(BYTES);
        return updater::finish_for(t.app, release, *check);
    };
    EXPECT_EQ(reason(policy(with_key, sig)), "ok");
    // One added newline is enough: signature_policy compares the kept text as it stands, before
    // any installer bytes go in.
    EXPECT_EQ(reason(policy(with_key, sig + "\n")), "the kept signature is not the one the release names");
    // Blank text and the placeholder both count as having no key.
    for (auto key : {std::string("   "), std::string(updater::PUBKEY_PLACEHOLDER)}) {
        TestApp without(key);
        EXPECT_EQ(reason(policy(without, sig)), "this build has no updater public key");
        EXPECT_FALSE(updater::has_public_key(without.app));
    }
}

}  // namespace
}  // namespace zelmapp::updater_test
