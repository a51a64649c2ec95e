// A minisign signer on libsodium with keys the tests make: the update
// tests and the update benchmark sign their installers with it.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zelmapp::updater_test {

inline std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL that sodium_bin2base64 writes. Left in, it
    // would end up in the middle of the texts joined from these results.
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair of the tests' own.
struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    // The same eight bytes go into the public key and each signature, which is how a minisign
    // verifier tells that the two belong together.
    std::array<unsigned char, 8> id{};

    Signer() {
        // sodium_init returns 1 when the library is already set up and a negative number only on
        // failure, so a test may make several signers.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(id.data(), id.size());
    }

    std::string raw(const unsigned char* p, std::size_t n) const { return std::string(reinterpret_cast<const char*>(p), n); }

    // The public key text as the build's configuration holds it.
    std::string public_key() const {
        // The inner line is 2 + 8 + 32 = 42 bytes before encoding: algorithm, key id, key. The
        // whole two-line text is then encoded once more.
        std::string line = "Ed" + raw(id.data(), id.size()) + raw(pk.data(), pk.size());
        return b64("untrusted comment: minisign public key: TEST\n" + b64(line) + "\n");
    }

    std::string detached(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        return raw(sig.data(), sig.size());
    }

    // The signature text as the manifest names it.
    std::string sign(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const {
        std::string sig;
        // A pre-hashed signature covers the 64-byte BLAKE2b digest instead of the bytes
        // themselves. The tag written below, "ED" or "Ed", has to agree with the branch taken
        // here, since a verifier picks its method by it.
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size(), nullptr, 0);
            sig = detached(raw(digest.data(), digest.size()));
        } else {
            sig = detached(bytes);
        }
        // The second signature covers the first one followed by the trusted comment, so the
        // comment cannot be changed without breaking it.
        const std::string global = detached(sig + std::string(trusted_comment));
        const std::string line = std::string(prehashed ? "ED" : "Ed") + raw(id.data(), id.size()) + sig;
        return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
                   std::string(trusted_comment) + "\n" + b64(global) + "\n");
    }
    // The pre-hashed signature of `n` zero bytes, hashed a piece at a time,
    // for a body the test server makes as it sends it.
    std::string sign_zeros(uint64_t n, std::string_view version) const {
        crypto_generichash_state state;
        // BLAKE2b mixes the output length into its state, so the length given here must equal the
        // one given to the final call.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        const std::string zeros(1 << 20, '\0');
        for (uint64_t left = n; left > 0;) {
            // One 1 MiB buffer serves for each piece: 2.5 MiB takes two full updates and one of
            // half the size. With n = 0 the loop is skipped and the digest is that of an empty
            // message.
            const uint64_t take = std::min<uint64_t>(left, zeros.size());
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(zeros.data()), take);
            left -= take;
        }
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        const std::string comment = "timestamp:1700000000\tfile:zelmapp-setup.exe\tversion:" + std::string(version);
        const std::string sig = detached(raw(digest.data(), digest.size()));
        const std::string global = detached(sig + comment);
        const std::string line = "ED" + raw(id.data(), id.size()) + sig;
        return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + comment +
                   "\n" + b64(global) + "\n");
    }
    // The version is named in the trusted comment, apart from the bytes, so the same bytes can be
    // signed under different versions.
    std::string sign_version(std::string_view bytes, std::string_view version) const {
        return sign(bytes, "timestamp:1700000000\tfile:zelmapp-setup.exe\tversion:" + std::string(version));
    }
};

}  // namespace zelmapp::updater_test
