// The content-security policy every page runs under, and how one response's
// copy of it is built: fresh nonces for the placeholders a page holds, and the
// hashes of the scripts the page may load.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp {

// The same for every window and page: nothing but the program's own files and
// the page-to-core channel. 240 bytes.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// Written in a page where a nonce belongs, e.g. <style nonce="__ZELMAPP_STYLE_NONCE__">;
// each occurrence is replaced by its own fresh number when the page is served.
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__ZELMAPP_SCRIPT_NONCE__";
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__ZELMAPP_STYLE_NONCE__";

// Draws one nonce. Called once per placeholder, in page order.
using NonceSource = std::function<uint64_t()>;

// A 64-bit number from the system's cryptographic random source.
uint64_t random_nonce();

// A page's text as one response sends it, and the nonces it was given.
struct NoncedPage {
    std::string text;
    std::vector<uint64_t> script_nonces;  // in page order
    std::vector<uint64_t> style_nonces;   // in page order
};

// Replaces every placeholder in `page` with a fresh nonce written in decimal.
NoncedPage fill_nonces(std::string_view page, const NonceSource& next_nonce);

// `policy` with `script-src` extended by a nonce source per script nonce and
// then by `script_hashes`, and `style-src` by a nonce source per style nonce.
// A directive with nothing to add stays as written; an extended one gains
// 'self' when it lacks it, and a missing one is added. Directives come out
// joined by "; ", so an unextended policy comes back unchanged.
std::string policy_for_response(std::string_view policy, std::span<const uint64_t> script_nonces,
                                std::span<const uint64_t> style_nonces,
                                std::span<const std::string_view> script_hashes);

}  // namespace zelmapp
