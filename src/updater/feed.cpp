/*
 * Decides where the updater may connect, which releases count as newer, and how a failure is
 * classed for the state and the log. The compiled-in record is parsed into a Feed, whose host list
 * then governs redirects through the same URL policy that vetted the manifest address. Versions go
 * through parse_semver() and compare_precedence() before accept_release() gives its yes or no. The
 * signature settings are read from the app context on each call, with a test key taking
 * precedence; that key and its mutex are the only changeable state kept here.
 */
#include "updater/feed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "build_info.h"
#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/sweep.h"
#include "updater/state.h"

namespace zelmapp::updater {
namespace {

constexpr const char* LOG = "zelmapp_lib::updater";
constexpr std::size_t MAX_REDIRECTS = 4;
constexpr int32_t NOTES_LIMIT = 2000;

// Touches ASCII letters alone and ignores the locale, so host names compare the same on every
// machine.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The result is a view into the caller's text and lives no longer than that text does.
std::string_view trim_ascii(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s (the distribution record is validated when ZelmApp is built, so this build is broken)\n",
                 message.c_str());
    std::abort();
}

// ".example.com" accepts "dl.example.com" but neither "example.com", which is shorter than the
// entry, nor "badexample.com", which lacks the dot. A lone "." matches nothing. Both arguments are
// expected in lower case.
bool host_matches(const std::string& host, const std::string& entry) {
    if (entry.starts_with('.')) {
        // A dot entry matches subdomains only: the host ends with the whole entry, dot included.
        return entry.size() > 1 && host.size() > entry.size() && host.ends_with(entry);
    }
    return host == entry;
}

bool numeric(std::string_view s) {
    // The empty test is needed because all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<uint64_t> number(std::string_view s) {
    // Leading zeros are refused, so "0" passes and "01" does not. Nineteen digits is the longest
    // length that cannot overflow: 9999999999999999999 is still below the 64-bit limit of
    // 18446744073709551615.
    if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) n = n * 10 + uint64_t(c - '0');
    return n;
}

// Keeps empty pieces, so "1..2" gives "1", "" and "2", and empty text gives one empty piece.
// parse_semver() relies on this to refuse stray dots; split_host_list() drops the blanks itself.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s = s.substr(at + 1);
    }
}

// Unicode white space, for the notes.
bool unicode_space(UChar32 c) { return u_isUWhiteSpace(c); }

}  // namespace

Result<Url> parse_url(std::string_view text) {
    auto parsed = net::parse_url(text);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return std::move(*parsed);
}

// Passes only a URL with an allowed scheme, no userinfo and a listed host. Plain http needs
// `allow_http`. An empty host list refuses every URL.
Status check_url_policy(const Url& url, const std::vector<std::string>& allowed_hosts, bool allow_http) {
    const bool scheme_ok = url.scheme == "https" || (allow_http && url.scheme == "http");
    if (!scheme_ok) return fail("policy", "the URL is not https");
    if ((url.user && !url.user->empty()) || url.password || url.options) return fail("policy", "the URL carries userinfo");
    if (url.host.empty()) return fail("policy", "the host is not on the updater's allow-list");
    const std::string host = lower(url.host);
    for (const auto& entry : allowed_hosts)
        if (host_matches(host, lower(entry))) return {};
    return fail("policy", "the host is not on the updater's allow-list");
}

std::vector<std::string> split_host_list(std::string_view text) {
    std::vector<std::string> hosts;
    for (auto piece : split(text, ','))
        if (auto t = trim_ascii(piece); !t.empty()) hosts.emplace_back(t);
    return hosts;
}

// Builds a Feed from the record's three texts, or says which one is unusable. The manifest URL
// must pass the policy against the record's own host list, with http ruled out; the release page
// only has to be https and need not be on that list.
Result<Feed> Feed::from_record(std::string_view manifest_url, std::string_view host_text, std::string_view release_page) {
    auto manifest = parse_url(manifest_url);
    if (!manifest)
        return fail("feed", "distribution.json: the compiled-in manifest URL does not parse: " + manifest.error().message);
    auto hosts = split_host_list(host_text);
    if (auto policy = check_url_policy(*manifest, hosts, false); !policy)
        return fail("feed", "distribution.json: the compiled-in manifest URL is refused by the policy: " +
                                policy.error().message);
    auto page = parse_url(release_page);
    if (!page || page->scheme != "https")
        return fail("feed", "distribution.json: the compiled-in release page is not an https URL");
    Feed feed;
    feed.manifest_url = std::move(*manifest);
    feed.release_page = std::string(release_page);
    // Moved only after the policy check above has used the list. From here it is shared as const,
    // so copies of the Feed point at one unchanging list.
    feed.allowed_hosts = std::make_shared<const std::vector<std::string>>(std::move(hosts));
    return feed;
}

Feed Feed::production() {
    // With exceptions off, bad JSON gives a discarded value, which is_object() rejects. In the
    // test below, indexing a missing key adds a null, which fails is_string(), so a missing field
    // and a wrongly typed one both end in stop().
    nlohmann::json record = nlohmann::json::parse(build_info::DISTRIBUTION_JSON, nullptr, false);
    if (!record.is_object() || !record["manifest_url"].is_string() || !record["allowed_update_hosts"].is_string() ||
        !record["release_page"].is_string())
        stop("distribution.json: the compiled-in record does not parse");
    auto feed = from_record(record["manifest_url"].get<std::string>(), record["allowed_update_hosts"].get<std::string>(),
                            record["release_page"].get<std::string>());
    if (!feed) stop(feed.error().message);
    return std::move(*feed);
}

Status redirect_policy(std::size_t requested, const Url& target, const Feed& feed) {
    Status verdict;
    // A `requested` of 4 still goes on to the URL policy; 5 is refused whatever the host. The
    // count has its own error code, which sets a chain that is too long apart from a target that
    // is not allowed.
    if (requested > MAX_REDIRECTS) verdict = fail(std::string(TOO_MANY_REDIRECTS), "too many redirects");
    else verdict = check_url_policy(target, *feed.allowed_hosts, feed.allow_http);
    if (!verdict) ZLOG_WARN(LOG, "update: refusing a redirect — {}", verdict.error().message);
    return verdict;
}

// `dl` says whether the error arose while downloading the installer: ErrorStatus, for instance,
// becomes Download with it and FeedUnavailable without it. The code drives the state and the retry
// choice; the text is a short reason that finish() logs.
std::pair<FailureCode, std::string> failure_text(ServiceError error, bool dl) {
    using F = FailureCode;
    switch (error) {
        case ServiceError::Io: return {dl ? F::Download : F::Network, "io"};
        case ServiceError::ManifestUnusable: return {F::InvalidManifest, "manifest unusable"};
        case ServiceError::NoManifest: return {F::FeedUnavailable, "no manifest at the endpoint"};
        case ServiceError::HttpRedirect: return {F::UntrustedSource, "redirect refused"};
        // Every hop was a trusted host; the chain only went on too long.
        case ServiceError::HttpTooManyRedirects:
            return dl ? std::pair{F::Download, std::string("too many redirects")}
                      : std::pair{F::FeedUnavailable, std::string("too many redirects")};
        case ServiceError::HttpCertificate: return {F::Certificate, "certificate refused"};
        case ServiceError::HttpStalled: return {F::Stalled, "the host stopped answering"};
        case ServiceError::HttpTimeout: return {F::Network, "timeout"};
        case ServiceError::HttpConnect: return {F::Network, "connect"};
        case ServiceError::HttpBody: return {F::Download, "body transfer failed"};
        case ServiceError::HttpDecode:
            return dl ? std::pair{F::Download, std::string("body did not decode")}
                      : std::pair{F::InvalidManifest, std::string("manifest did not decode")};
        case ServiceError::HttpOther: return {F::Network, "request failed"};
        case ServiceError::ErrorStatus:
            return dl ? std::pair{F::Download, std::string("artifact status")}
                      : std::pair{F::FeedUnavailable, std::string("endpoint status")};
        case ServiceError::Signature: return {F::Signature, "signature"};
        case ServiceError::NotInstaller: return {F::Download, "not an installer"};
        case ServiceError::SignedVersion: return {F::Signature, "signature names another version"};
        case ServiceError::Other: break;
    }
    return {F::Internal, "unexpected plugin error"};
}

std::optional<SemanticVersion> parse_semver(std::string_view text) {
    SemanticVersion v;
    // Build metadata is cut off first because it may contain dashes, which would otherwise be
    // taken for the start of a prerelease. "1.2.3-rc.1+a-b" gives build "a-b", then prerelease
    // "rc" and "1", then the core "1.2.3". A trailing "+" or "-" with nothing after it fails, as
    // the empty piece is no identifier.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        for (auto id : split(v.build, '.'))
            if (!identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

// Negative, zero or positive as `a` ranks below, level with or above `b`. Build metadata plays no
// part, so versions that differ only there are equal.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without a prerelease ranks above the same version with one: 1.0.0 beats
    // 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        const bool xn = numeric(x), yn = numeric(y);
        if (xn && yn) {
            // parse_semver() allows no leading zeros, so the longer number is the larger one and
            // equal lengths can be compared as text: "9" is below "10". This works for numbers of
            // any length without converting them.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // All shared identifiers are equal here, so the shorter list ranks lower: alpha comes before
    // alpha.1.
    return cmp(a.pre.size(), b.pre.size());
}

bool accept_release(std::string_view running, std::string_view release_version, bool accept_prereleases) {
    auto release = parse_semver(release_version);
    auto current = parse_semver(running);
    if (!release || !current) return false;
    if (!release->pre.empty() && !accept_prereleases) return false;
    // Strictly greater, so the running version itself, an older one, or one that differs only in
    // build metadata is not offered.
    return compare_precedence(*release, *current) > 0;
}

bool plausible_version(std::string_view version) { return lib::is_version_token(version); }

std::string trim_release_notes(const std::optional<std::string>& notes) {
    if (!notes) return {};
    const std::string& s = *notes;
    const int32_t n = int32_t(s.size());
    // Trim Unicode white space at both ends, by code point.
    int32_t begin = 0;
    while (begin < n) {
        int32_t at = begin;
        UChar32 c;
        // Steps one code point ahead on a copy of the position. Malformed UTF-8 gives a negative
        // value, which ends the trimming and leaves those bytes in the notes.
        U8_NEXT(s.data(), at, n, c);
        if (c < 0 || !unicode_space(c)) break;
        begin = at;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t at = end;
        UChar32 c;
        U8_PREV(s.data(), begin, at, c);
        if (c < 0 || !unicode_space(c)) break;
        end = at;
    }
    // The limit counts code points, not bytes, so the cut cannot split a character. A malformed
    // sequence counts as one. The truncation note is added after the cut and comes on top of the
    // 2000.
    int32_t at = begin, count = 0;
    while (at < end && count < NOTES_LIMIT) {
        UChar32 c;
        U8_NEXT(s.data(), at, end, c);
        ++count;
    }
    std::string out = s.substr(std::size_t(begin), std::size_t(at - begin));
    if (at < end) out += "\n… (truncated — see the release page)";
    return out;
}

namespace {
std::mutex test_key_mu;
// Shared by the whole process and guarded by `test_key_mu`. It stays empty unless
// set_test_public_key() is compiled in and called.
std::optional<std::string> test_key;
}  // namespace

#ifdef ZELMAPP_NET_TEST_ROUTING
void set_test_public_key(std::optional<std::string> key) {
    std::lock_guard lock(test_key_mu);
    test_key = std::move(key);
}
#endif

std::optional<std::string> configured_public_key(const App& app) {
    {
        std::lock_guard lock(test_key_mu);
        if (test_key) return test_key;
    }
    if (!app.context) return std::nullopt;
    const auto& section = app.context->updater;
    if (!section.is_object() || !section.contains("pubkey") || !section["pubkey"].is_string()) return std::nullopt;
    std::string key = section["pubkey"].get<std::string>();
    // A blank key or the placeholder counts as no key, which download_update() turns into the
    // Unconfigured failure. The trimming is for this test alone; the key is returned as it was
    // written.
    if (trim_ascii(key).empty() || key == PUBKEY_PLACEHOLDER) return std::nullopt;
    return key;
}

bool has_public_key(const App& app) { return configured_public_key(app).has_value(); }

bool require_signed_version(const App& app) {
    if (!app.context || !app.context->updater.is_object()) return false;
    const auto& section = app.context->updater;
    // The camel-case spelling wins when both are present, and the other is then not looked at. A
    // missing key or a value that is not a JSON boolean, such as the string "true", reads as
    // false.
    const char* key = section.contains("requireSignedVersion") ? "requireSignedVersion" : "require-signed-version";
    return section.contains(key) && section[key].is_boolean() && section[key].get<bool>();
}

}  // namespace zelmapp::updater
