// The update feed: where the release manifest lives and which hosts the
// updater may talk to. Fixed for the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelmapp::updater {

// An absolute URL split into the parts the policies look at.
struct Url {
    std::string scheme;    // lower-case
    std::string userinfo;  // "" when none
    std::string host;      // lower-case
    std::optional<uint16_t> port;
    std::string path;      // "/" when empty
    std::string query;     // without "?"
    std::string fragment;  // without "#"

    std::string to_string() const;
};

// Parses an absolute URL with an authority ("https://host/path"). The error
// text says what is wrong, fit for a message.
Result<Url> parse_url(std::string_view text);

// The updater's address policy: https only (unless plain http is allowed),
// no userinfo, host on the allow-list. The refusal text is one of
// "the URL is not https", "the URL carries userinfo",
// "the host is not on the updater's allow-list".
Status check_url_policy(const Url& url, const std::vector<std::string>& allowed_hosts, bool allow_http);

// The compiled-in host text split at commas, each piece trimmed, empty pieces dropped.
std::vector<std::string> split_host_list(std::string_view text);

inline constexpr uint64_t INSTALLER_SIZE_CAP = 1073741824ull;  // 1 GiB

struct Feed {
    Url manifest_url;
    Url release_page;
    std::shared_ptr<const std::vector<std::string>> allowed_hosts;
    uint64_t size_cap = INSTALLER_SIZE_CAP;
    bool allow_http = false;
    bool allow_downgrade = false;
    std::optional<std::string> platform_key_override;

    // The feed of this build, from the compiled-in distribution record. A record
    // that does not parse or that the policy refuses stops the program: the build
    // validates the same record, so a correctly built program never gets there.
    static Feed production();
    // The same from explicit texts; answers the stop message as an error.
    static Result<Feed> from_record(std::string_view manifest_url, std::string_view host_text,
                                    std::string_view release_page);
};

}  // namespace zelmapp::updater
