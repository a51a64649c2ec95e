// Standard Base64 (RFC 4648, with padding) decoding of text the pages send.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zelmapp::base {

// The bytes, or why the text is not Base64 (without quoting it).
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace zelmapp::base
