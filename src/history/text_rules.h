// Character-level rules shared by the history reader and the name rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp::history {

// The text's Unicode scalar values; the text must be valid UTF-8.
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Whether nothing but white space is in `text`.
bool is_blank(std::string_view text);

// The name rule: invisible format characters dropped, controls and line
// separators made spaces, trimmed, cut at NAME_MAX_CHARS characters without
// splitting a character cluster. None when nothing remains.
inline constexpr std::size_t NAME_MAX_CHARS = 80;
std::optional<std::string> normalize_name(std::string_view text);

}  // namespace zelmapp::history
