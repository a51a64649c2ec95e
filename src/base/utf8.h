// UTF-8: walking a text character by character, checking and repairing it,
// and trimming Unicode white space. Pure functions; any thread may call them.
// The UTF-16 side of the encoding work is in base/utf16.h.
//
// The walk never fails and always advances: a byte that does not start a
// well-formed sequence (a stray continuation byte, an overlong form, an
// encoded surrogate, a value past U+10FFFF, a sequence cut short) reads as
// U+FFFD of length 1. Well-formed means exactly the shortest forms of U+0000
// to U+10FFFF without the surrogates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelmapp::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// One character as the walk reads it: its code point and its length in bytes.
struct Decoded {
    char32_t cp;
    uint32_t len;
};

Decoded decode_multibyte(std::string_view s, std::size_t i);

// The character that starts at byte `i` (i < s.size()).
inline Decoded decode_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    return decode_multibyte(s, i);
}

// The character that ends right before byte `i` (i > 0): the well-formed
// sequence ending there, else U+FFFD of length 1.
Decoded decode_multibyte_before(std::string_view s, std::size_t i);
inline Decoded decode_before(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i - 1]);
    if (c < 0x80) return {c, 1};
    return decode_multibyte_before(s, i);
}

// Whether byte `i` starts a character (is no continuation byte), or is the
// end of the text.
inline bool is_boundary(std::string_view s, std::size_t i) {
    if (i >= s.size()) return i == s.size();
    return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Appends the encoding of `cp`. Values past U+10FFFF are working codes, never
// text: they append nothing.
void append(std::string& out, char32_t cp);

// The characters of `s` as the walk reads them, and back.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

// Whether `s` is well-formed UTF-8.
bool valid(std::string_view s);

// Two repairs of malformed text; both answer well-formed text unchanged.
// repair: every maximal ill-formed subpart (the longest run that begins a
// well-formed sequence but does not complete one, or else one byte) becomes
// one U+FFFD, so "\xE2\x80" cut short at the end reads as one replacement.
std::string repair(std::string_view s);
// repair_each_byte: every byte the walk reads as U+FFFD becomes one, so the
// result holds exactly the characters to_u32 reads ("\xE2\x80" gives two).
std::string repair_each_byte(std::string_view s);

// Characters in `s` as the walk reads them: each malformed byte counts one.
std::size_t count_chars(std::string_view s);
// `s` after its first `n` characters (empty when it holds no more).
std::string_view skip_chars(std::string_view s, std::size_t n);

// Unicode White_Space.
constexpr bool is_white(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `s` without the Unicode white space at its start, its end, or both.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Invisible format characters a name the user gives never keeps: the
// bidirectional controls (which can make a name read backwards), zero-width
// marks and other characters that show nothing.
bool is_invisible_format(char32_t c);

// The cut at or before `cut` (and after `begin`) in `chars` that splits no
// character cluster: never just before a combining or extending character,
// nor just after a joiner or a virama. `begin` when no such cut is left.
std::size_t cluster_cut(std::u32string_view chars, std::size_t begin, std::size_t cut);

}  // namespace zelmapp::utf8
