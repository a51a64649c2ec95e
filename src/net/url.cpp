/*
 * Splits a URL into its parts with libcurl's parser. parse_url sets the text on a UrlHandle, reads
 * the parts back one by one and also returns the whole URL as the parser writes it.
 */
#include "net/url.h"

#include <charconv>

#include <curl/curl.h>

namespace zelmapp::net {
namespace {

// Owns one parsed URL of libcurl's URL API.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() {
        if (h) curl_url_cleanup(h);
    }
    UrlHandle() = default;
    // The destructor frees the handle, so a copy would free it twice.
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    // A part the URL lacks and a failed read both come back as none.
    std::optional<std::string> part(CURLUPart which) const {
        char* out = nullptr;
        if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
        std::string value(out);
        curl_free(out);
        return value;
    }
};

}  // namespace

Result<UrlParts> parse_url(std::string_view text) {
    UrlHandle parsed;
    if (!parsed.h) return fail("url", "the URL parser is not available");
    // A NUL would cut the text short at c_str(), so such input is refused instead of parsed in
    // part.
    std::string owned(text);
    if (owned.find('\0') != std::string::npos ||
        curl_url_set(parsed.h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail("url", "the URL does not parse");
    UrlParts out;
    auto scheme = parsed.part(CURLUPART_SCHEME);
    auto host = parsed.part(CURLUPART_HOST);
    auto url = parsed.part(CURLUPART_URL);
    if (!scheme || !url) return fail("url", "the URL does not parse");
    for (char& c : *scheme)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    out.scheme = std::move(*scheme);
    out.user = parsed.part(CURLUPART_USER);
    out.password = parsed.part(CURLUPART_PASSWORD);
    out.options = parsed.part(CURLUPART_OPTIONS);
    out.host = host.value_or("");
    if (auto port = parsed.part(CURLUPART_PORT)) {
        // The digits must fill the whole text and fit 16 bits: 65535 passes, 65536 fails.
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || end != port->data() + port->size() || value > 65535)
            return fail("url", "the URL does not parse");
        out.port = uint16_t(value);
    }
    out.path = parsed.part(CURLUPART_PATH).value_or("/");
    if (out.path.empty()) out.path = "/";
    out.url = std::move(*url);
    return out;
}

}  // namespace zelmapp::net
