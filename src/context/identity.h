// The compiled-in application context: who the program is, its five windows,
// the pages' policy, assets and permissions, and the update service's
// settings. Built once at start-up, immutable after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "context/page_assets.h"
#include "context/page_permissions.h"
#include "platform/framework.h"
#include "platform/system.h"

namespace zelmapp {

inline constexpr std::string_view PRODUCT_NAME = "ZelmApp";
inline constexpr std::string_view APP_VERSION = "1.0.3";
// Names the data folder and keys the single-instance guard; never the product name.
inline constexpr std::string_view APP_IDENTIFIER = "in.qerv.zelmapp";

// The public key every downloaded update is verified against: the Base64 of a
// minisign public key in its two-line text form. A release value: a build
// made without one carries the placeholder, and its downloads answer that it
// cannot verify updates.
inline constexpr std::string_view UPDATER_PUBKEY = "REPLACE_WITH_THE_GENERATED_UPDATER_PUBLIC_KEY";

struct SemVer {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH", each part decimal digits without a leading zero.
Result<SemVer> parse_version(std::string_view text);

// The program's package information, as handed to the framework.
struct AppIdentity {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;
    std::string description;
    std::string authors;
    std::string short_name;
};

// One row of the window table: how the framework builds the window, and
// when. Sizes are device-independent pixels.
struct WindowRecord : platform::WindowSpec {
    // Off for every window: the setup step builds each one itself, which is
    // how it keeps the main window hidden when started with --silent.
    bool create_at_start = false;

    // How the framework builds this window.
    platform::WindowSpec to_spec() const { return *this; }
};

struct AppContext {
    AppIdentity identity;
    std::vector<WindowRecord> windows;  // main, help, notes, overlay, failure
    std::string content_security_policy;  // CONTENT_SECURITY_POLICY, extended per response when served
    PageAssets assets;                    // the embedded front-end folder and its script hashes
    PagePermissions permissions;          // each window's built-in page operations and link lists
    // The update service's record: {"pubkey": ..., "windows": {"installMode": "passive"}}.
    nlohmann::json updater;

    // The window with `label`, or none.
    const WindowRecord* window(std::string_view label) const;
};

}  // namespace zelmapp

namespace zelmapp::lib {

// The complete context from the compiled-in data. Runs once, on the
// start-up sequence's 8 MiB thread.
AppContext build_context();

// The program's data folder: the local application-data root joined with the
// identifier. None when the root cannot be named or is not an absolute path.
std::optional<std::filesystem::path> data_dir(const platform::System& system);

}  // namespace zelmapp::lib
