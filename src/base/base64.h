// Standard Base64 (RFC 4648, with padding) decoding of text the pages send.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zelmapp::base {

// The bytes, or why the text is not Base64 (code "not_base64"; the message
// says where, without quoting the text).
Result<std::string> base64_decode(std::string_view text);

}  // namespace zelmapp::base
