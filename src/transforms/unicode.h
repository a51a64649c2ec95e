// Character-level helpers that every transform stage shares: the Unicode
// properties the word rules are built on, and full case mapping. Pure
// functions; ICU answers only for non-ASCII input. Walking, checking and
// trimming UTF-8 is base/utf8.h's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelmapp::transforms::uni {

// Line breaks: line feed, vertical tab, form feed, carriage return, U+0085,
// U+2028 and U+2029.
constexpr bool is_line_break(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

constexpr bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_alpha_slow(char32_t c);
bool is_numeric_slow(char32_t c);
bool is_upper_slow(char32_t c);
bool is_lower_slow(char32_t c);

// Unicode Alphabetic.
inline bool is_alpha(char32_t c) { return c < 0x80 ? is_ascii_alpha(c) : is_alpha_slow(c); }
// Unicode numeric: the general categories Nd, Nl and No.
inline bool is_numeric(char32_t c) { return c < 0x80 ? is_ascii_digit(c) : is_numeric_slow(c); }
inline bool is_alnum(char32_t c) { return is_alpha(c) || is_numeric(c); }
// Unicode Uppercase and Lowercase.
inline bool is_upper(char32_t c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : is_upper_slow(c); }
inline bool is_lower(char32_t c) { return c < 0x80 ? (c >= 'a' && c <= 'z') : is_lower_slow(c); }

// A word character: alphabetic or numeric, or the apostrophe, the
// hyphen-minus or the right single quotation mark.
inline bool is_word_char(char32_t c) {
    if (c < 0x80) return is_ascii_alpha(c) || is_ascii_digit(c) || c == '\'' || c == '-';
    return c == 0x2019 || is_alpha_slow(c) || is_numeric_slow(c);
}

// The 32 printable ASCII characters that are neither letters nor digits.
constexpr bool is_ascii_punct(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Full case mappings of one character (one character may map to several).
void append_upper(std::string& out, char32_t c);
void append_lower(std::string& out, char32_t c);
std::u32string upper_full(char32_t c);
std::u32string lower_full(char32_t c);

// Full lower-casing of a whole text (final sigma included).
std::string to_lower(std::string_view s);

// ASCII-only case-insensitive equality of two byte strings.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace zelmapp::transforms::uni
