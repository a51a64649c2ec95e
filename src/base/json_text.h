// JSON text written directly, byte for byte as nlohmann's compact dump()
// writes it (UTF-8 kept as it is), for answers too large to build as a JSON
// value first. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelmapp::json_text {

// Appends `text` as a JSON string: quote, backslash, \b \f \n \r \t, and
// \u00xx for the other control characters. A byte that is not part of a
// well-formed UTF-8 character is written as U+FFFD, so the text is always
// valid JSON.
void append_string(std::string& out, std::string_view text);

void append_number(std::string& out, uint64_t value);

inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace zelmapp::json_text
