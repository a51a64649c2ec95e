// The installer signature check: minisign (Ed25519, pre-hashed with
// BLAKE2b-512 or the legacy form over the bytes themselves) with the build's
// updater key, and the check that the signature was made for the version
// being installed. Pure: no I/O and no state; every refusal is a short
// reason text for the callers' log lines.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::updater {

struct OfferedRelease;

// Success, or the reason text of the first failed step.
Status verify_signature(std::string_view bytes, std::string_view signature_text, std::string_view public_key_text,
                        std::string_view expected_version, bool require_signed_version);

// For a kept installer: the configured key, the kept signature equal to the
// one the release names, then verify_signature with the release's version.
Status signature_policy(const App& app, const OfferedRelease& release, std::string_view kept_signature,
                        std::string_view bytes);

}  // namespace zelmapp::updater
