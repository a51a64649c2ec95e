// The installer signature check: minisign (Ed25519, pre-hashed with
// BLAKE2b-512 or the legacy form over the bytes themselves) with the build's
// updater key, and the check that the signature was made for the version
// being installed. Pure: no I/O and no state; every refusal is a short
// reason text for the callers' log lines.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::updater {

struct OfferedRelease;

// The check of one installer whose bytes arrive a piece at a time, so that an
// installer of any size is verified without being held: made from the
// signature and the key (the decoding steps), fed every byte in order, then
// finished with the version rule.
class SignatureCheck {
public:
    // Fails with the reason text of the decoding step that failed.
    static Result<SignatureCheck> begin(std::string_view signature_text, std::string_view public_key_text);
    SignatureCheck(SignatureCheck&&) noexcept;
    SignatureCheck& operator=(SignatureCheck&&) noexcept;
    ~SignatureCheck();

    void update(std::string_view piece);
    // Success, or the reason text of the first failed step. Once only.
    Status finish(std::string_view expected_version, bool require_signed_version);

private:
    struct State;
    explicit SignatureCheck(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Success, or the reason text of the first failed step.
Status verify_signature(std::string_view bytes, std::string_view signature_text, std::string_view public_key_text,
                        std::string_view expected_version, bool require_signed_version);

// For a kept installer: the configured key and the kept signature equal to
// the one the release names, then the check begun for the release; its
// finish takes the release's version and the build's signed-version rule.
Result<SignatureCheck> signature_policy(const App& app, const OfferedRelease& release, std::string_view kept_signature);
Status finish_for(const App& app, const OfferedRelease& release, SignatureCheck& check);

}  // namespace zelmapp::updater
