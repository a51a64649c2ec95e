#include "support.h"

#include "base/base64.h"
#include "updater/signature.h"

namespace zelmapp::updater_test {
namespace {

using updater::verify_signature;

const std::string BYTES = "MZ installer bytes \x01\x02\x03";

std::string reason(const Status& s) { return s ? std::string("ok") : s.error().message; }

TEST(Signature, PrehashedAndLegacySignaturesPass) {
    Signer signer;
    EXPECT_EQ(reason(verify_signature(BYTES, signer.sign_version(BYTES, "1.2.3"), signer.public_key(), "1.2.3", false)), "ok");
    EXPECT_EQ(reason(verify_signature(BYTES, signer.sign(BYTES, "version:1.2.3", false), signer.public_key(), "1.2.3", false)),
              "ok");
}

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
    text.replace(text.find("version:1.2.3"), 13, "version:9.9.9");
    EXPECT_EQ(reason(verify_signature(BYTES, b64(text), signer.public_key(), "9.9.9", false)),
              "the kept installer does not match its signature");
}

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
    EXPECT_EQ(reason(updater::signature_policy(with_key.app, release, sig, BYTES)), "ok");
    EXPECT_EQ(reason(updater::signature_policy(with_key.app, release, sig + "\n", BYTES)),
              "the kept signature is not the one the release names");
    for (auto key : {std::string("   "), std::string(updater::PUBKEY_PLACEHOLDER)}) {
        TestApp without(key);
        EXPECT_EQ(reason(updater::signature_policy(without.app, release, sig, BYTES)), "this build has no updater public key");
        EXPECT_FALSE(updater::has_public_key(without.app));
    }
}

}  // namespace
}  // namespace zelmapp::updater_test
