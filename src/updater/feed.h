// The update feed: where the release manifest lives and which hosts the
// updater may talk to, fixed for the life of the process; and the rules every
// updater step applies to what comes from it: the URL and redirect policies,
// the version rule, the notes trimming, the error classification and the
// public-key test.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/url.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::updater {

using Url = net::UrlParts;

// Reads an absolute URL with libcurl's parser; the error says what is wrong.
Result<Url> parse_url(std::string_view text);

// The updater's address policy: https only (unless plain http is allowed),
// no userinfo, host on the allow-list. An entry that begins with "." matches
// the subdomains of the rest (never the bare domain); any other entry
// matches the host exactly, ASCII case ignored. The refusal text is one of
// "the URL is not https", "the URL carries userinfo",
// "the host is not on the updater's allow-list".
Status check_url_policy(const Url& url, const std::vector<std::string>& allowed_hosts, bool allow_http);

// The compiled-in host text split at commas, each piece trimmed, empty pieces dropped.
std::vector<std::string> split_host_list(std::string_view text);

inline constexpr uint64_t INSTALLER_SIZE_CAP = 1073741824ull;  // 1 GiB
inline constexpr std::string_view PUBKEY_PLACEHOLDER = "REPLACE_WITH_THE_GENERATED_UPDATER_PUBLIC_KEY";

struct Feed {
    Url manifest_url;
    std::string release_page;
    std::shared_ptr<const std::vector<std::string>> allowed_hosts = std::make_shared<const std::vector<std::string>>();
    uint64_t size_cap = INSTALLER_SIZE_CAP;
    bool accept_prereleases = false;
    bool allow_http = false;
    bool apple_silicon = false;

    // The feed of this build, from the compiled-in distribution record. A record
    // that does not parse or that the policy refuses stops the program: the build
    // validates the same record, so a correctly built program never gets there.
    static Feed production();
    // The same from explicit texts; answers the stop message as an error.
    static Result<Feed> from_record(std::string_view manifest_url, std::string_view host_text,
                                    std::string_view release_page);
};

// Whether one more redirect may be followed: `requested` URLs have been asked
// for in this chain (the one that answered with the redirect included). At
// most four redirects are followed; each target must pass the URL policy. A
// refusal is logged and its text is the reason.
// The refusal's code says which: TOO_MANY_REDIRECTS for the count.
inline constexpr std::string_view TOO_MANY_REDIRECTS = "too_many_redirects";
Status redirect_policy(std::size_t requested, const Url& target, const Feed& feed);

// The kinds of error the updater's fetching reports.
enum class ServiceError : uint8_t {
    Io,
    ManifestUnusable,
    NoManifest,
    HttpRedirect,
    HttpTooManyRedirects,
    HttpCertificate,
    HttpStalled,
    HttpTimeout,
    HttpConnect,
    HttpBody,
    HttpDecode,
    HttpOther,
    ErrorStatus,
    Signature,
    NotInstaller,
    SignedVersion,
    Other,
};

enum class FailureCode : uint8_t;
// The failure code and the short log text of an error, by whether it came
// during a check or a download.
std::pair<FailureCode, std::string> failure_text(ServiceError error, bool during_download);

// A semantic version: major.minor.patch, optional pre-release identifiers
// after "-", optional build metadata after "+".
struct SemanticVersion {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::string build;
    bool operator==(const SemanticVersion&) const = default;
};
std::optional<SemanticVersion> parse_semver(std::string_view text);
// Precedence: negative, zero or positive (build metadata ignored).
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// The version rule: only a release greater than the running version, and
// only without a pre-release part unless pre-releases are accepted.
bool accept_release(std::string_view running, std::string_view release_version, bool accept_prereleases);

// 1 to 32 characters, each an ASCII letter, digit, "+", "-" or ".".
bool plausible_version(std::string_view version);

// Absent notes are empty; white space trimmed; past 2000 characters cut with
// a line saying so.
std::string trim_release_notes(const std::optional<std::string>& notes);

// The updater's public key from the compiled-in configuration, or none when
// it is missing, blank or the placeholder.
std::optional<std::string> configured_public_key(const App& app);
// A key of the test's own in place of the build's, for a program run against
// a loopback update host; defined only in test and benchmark builds, beside
// the HTTPS client's test routing.
void set_test_public_key(std::optional<std::string> key);
bool has_public_key(const App& app);
// Whether the configuration asks for a signed version (only a JSON true).
bool require_signed_version(const App& app);

}  // namespace zelmapp::updater
