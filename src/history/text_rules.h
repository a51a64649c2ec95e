// Character-level rules shared by the history reader and the name rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelmapp::history {

// Whether nothing but white space is in `text`.
bool is_blank(std::string_view text);

// The name rule: invisible format characters dropped, controls and line
// separators made spaces, trimmed, cut at NAME_MAX_CHARS characters without
// splitting a character cluster. None when nothing remains.
inline constexpr std::size_t NAME_MAX_CHARS = 80;
std::optional<std::string> normalize_name(std::string_view text);

}  // namespace zelmapp::history
