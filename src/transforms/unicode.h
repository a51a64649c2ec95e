// Character-level helpers that every transform stage shares: UTF-8 decoding
// at a byte position, the Unicode properties the word rules are built on, and
// full case mapping. Pure functions; ICU answers only for non-ASCII input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelmapp::transforms::uni {

// One decoded character: its code point and its length in bytes. A byte that
// does not start a well-formed sequence decodes as U+FFFD of length 1, so a
// walk over any bytes always advances.
struct Decoded {
    char32_t cp;
    uint32_t len;
};

Decoded decode_multibyte(std::string_view s, std::size_t i);

inline Decoded decode_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    return decode_multibyte(s, i);
}

// The character that ends right before byte `i` (i > 0).
Decoded decode_before(std::string_view s, std::size_t i);

// Whether byte `i` starts a character (or is the end of the text).
inline bool is_boundary(std::string_view s, std::size_t i) {
    if (i >= s.size()) return i == s.size();
    return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

void append_utf8(std::string& out, char32_t cp);
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);

// The text with every malformed byte sequence replaced by U+FFFD; the
// same text when it is already well formed.
std::string sanitize_utf8(std::string_view s);

// Unicode White_Space.
constexpr bool is_white(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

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

// Trims Unicode white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Number of characters (Unicode scalar values).
std::size_t count_chars(std::string_view s);

}  // namespace zelmapp::transforms::uni
