// Absolute URLs read by libcurl's own URL parser, so that the host a policy
// approves is the host the HTTP client connects to, and the text handed to
// the client is the parser's re-serialisation, never the raw input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelmapp::net {

struct UrlParts {
    std::string scheme;                  // lower-case
    std::optional<std::string> user;     // present when the URL names one (also empty)
    std::optional<std::string> password; // present when the URL carries one
    std::optional<std::string> options;  // libcurl's login options, if any
    std::string host;                    // as the parser reads it (case kept)
    std::optional<uint16_t> port;        // only when the URL names one
    std::string path;                    // "/" when empty
    std::string url;                     // the parser's serialisation
};

// Parses an absolute URL of any scheme that has an authority. The error's code
// is "url"; its message a short sentence ("the URL does not parse").
Result<UrlParts> parse_url(std::string_view text);

}  // namespace zelmapp::net
