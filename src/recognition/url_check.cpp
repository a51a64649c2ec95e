// The download-URL policy. The text checks read the authority as written; the
// verdict then rests on the URL as libcurl's own parser reads it, so that the
// host the policy approves is the host the HTTP client connects to. The URL
// the client is handed is the parser's re-serialisation, never the raw text.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "net/url.h"
#include "recognition/models.h"
#include "shell/redact.h"

namespace zelmapp::models {
namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool host_allowed(std::string_view host) {
    if (host == MODEL_HOST) return true;
    for (auto suffix : MODEL_HUB_SUFFIXES) {
        if (host == suffix) return true;
        if (host.size() > suffix.size() + 1 && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.')
            return true;
    }
    return false;
}

// Characters a host name and port cannot hold but that some parsers read
// as separators or decode.
bool authority_char_refused(unsigned char c) {
    return c == '\\' || c == '%' || c <= 0x20 || c == 0x7f;
}

}  // namespace

Result<std::string> checked_url(std::string_view url) {
    constexpr std::string_view SCHEME = "https://";
    if (!url.starts_with(SCHEME)) return fail("policy", fmt::format("refusing non-HTTPS model URL: {}", redact::url(url)));
    std::string_view rest = url.substr(SCHEME.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return fail("policy", "refusing model URL that carries userinfo");
    if (authority.find('[') != std::string_view::npos) return fail("policy", "refusing model URL with an IP-literal host");
    if (std::any_of(authority.begin(), authority.end(), [](char c) { return authority_char_refused(static_cast<unsigned char>(c)); }))
        return fail("policy", "refusing model URL whose host holds a character no host name has");
    std::string_view host = authority;
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        if (authority.substr(colon + 1) != "443" || authority.find(':') != colon) return fail("policy", "refusing model URL on a non-default port");
        host = authority.substr(0, colon);
    }
    if (host.empty()) return fail("policy", "refusing model URL with no host");
    if (std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return fail("policy", "refusing model URL with an IP-literal host");
    std::string lowered = ascii_lower(host);
    if (!host_allowed(lowered)) return fail("policy", fmt::format("refusing model download from non-allow-listed host: {}", lowered));

    // The same answer from the parser the HTTP client uses.
    auto parsed = net::parse_url(url);
    if (!parsed) return fail("policy", "refusing model URL that does not parse");
    if (parsed->scheme != "https") return fail("policy", fmt::format("refusing non-HTTPS model URL: {}", redact::url(url)));
    if (parsed->user || parsed->password || parsed->options) return fail("policy", "refusing model URL that carries userinfo");
    if (parsed->port && *parsed->port != 443) return fail("policy", "refusing model URL on a non-default port");
    if (parsed->host.empty()) return fail("policy", "refusing model URL with no host");
    // The parser must see the very host the text checks approved.
    if (ascii_lower(parsed->host) != lowered)
        return fail("policy", fmt::format("refusing model download from non-allow-listed host: {}", ascii_lower(parsed->host)));
    return parsed->url;
}

Status check_url(std::string_view url) {
    ZELM_TRY_VOID(checked_url(url));
    return {};
}

}  // namespace zelmapp::models
