#include "transforms/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace zelmapp::transforms::uni {

Decoded decode_multibyte(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = b(i);
    std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return k < left && (b(i + k) & 0xC0) == 0x80; };
    if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
    if (c0 >= 0xE0 && c0 <= 0xEF && cont(1) && cont(2)) {
        char32_t cp = ((c0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    }
    if (c0 >= 0xF0 && c0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t cp = ((c0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
        if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
    return {0xFFFD, 1};
}

Decoded decode_before(std::string_view s, std::size_t i) {
    std::size_t start = i - 1;
    std::size_t floor = i >= 4 ? i - 4 : 0;
    while (start > floor && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Decoded d = decode_at(s, start);
    if (start + d.len == i) return d;
    return {0xFFFD, 1};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    // Values past U+10FFFF are working codes, never text: they write nothing.
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode_at(s, i);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string sanitize_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        if (d.cp == 0xFFFD && d.len == 1) break;  // a well-formed U+FFFD takes three bytes
        i += d.len;
    }
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        append_utf8(out, d.cp);
        i += d.len;
    }
    return out;
}

bool is_alpha_slow(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric_slow(char32_t c) {
    int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_upper_slow(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lower_slow(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

namespace {

enum class Mapping { Upper, Lower };

// Full case mapping through ICU's string API, since the single-character
// API only gives simple mappings ("ß" must become "SS").
std::u32string map_one(char32_t c, Mapping m) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::u32string(1, c);
    UChar src[2];
    int32_t len = 0;
    U16_APPEND_UNSAFE(src, len, static_cast<UChar32>(c));
    UChar dst[16];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = m == Mapping::Upper ? u_strToUpper(dst, 16, src, len, "", &err)
                                    : u_strToLower(dst, 16, src, len, "", &err);
    if (U_FAILURE(err) || n > 16) return std::u32string(1, c);
    std::u32string out;
    for (int32_t k = 0; k < n;) {
        UChar32 cp;
        U16_NEXT(dst, k, n, cp);
        out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

}  // namespace

std::u32string upper_full(char32_t c) {
    if (c < 0x80) return std::u32string(1, (c >= 'a' && c <= 'z') ? c - 32 : c);
    return map_one(c, Mapping::Upper);
}

std::u32string lower_full(char32_t c) {
    if (c < 0x80) return std::u32string(1, ascii_lower(c));
    return map_one(c, Mapping::Lower);
}

void append_upper(std::string& out, char32_t c) {
    for (char32_t m : upper_full(c)) append_utf8(out, m);
}

void append_lower(std::string& out, char32_t c) {
    for (char32_t m : lower_full(c)) append_utf8(out, m);
}

std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(s);
        for (char& ch : out) ch = ascii_lower(ch);
        return out;
    }
    std::u16string src;
    src.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode_at(s, i);
        i += d.len;
        if (d.cp >= 0x10000) {
            src.push_back(static_cast<char16_t>(0xD7C0 + (d.cp >> 10)));
            src.push_back(static_cast<char16_t>(0xDC00 | (d.cp & 0x3FF)));
        } else {
            src.push_back(static_cast<char16_t>(d.cp));
        }
    }
    std::u16string dst(src.size() + 16, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                             reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(n), u'\0');
        err = U_ZERO_ERROR;
        n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                         reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    }
    if (U_FAILURE(err)) {
        // Character by character is still a full mapping, only without the
        // final-sigma context.
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            Decoded d = decode_at(s, i);
            i += d.len;
            append_lower(out, d.cp);
        }
        return out;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n;) {
        UChar32 cp;
        U16_NEXT(reinterpret_cast<const UChar*>(dst.data()), k, n, cp);
        append_utf8(out, static_cast<char32_t>(cp));
    }
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        if (!is_white(d.cp)) break;
        i += d.len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t j = s.size();
    while (j > 0) {
        Decoded d = decode_before(s, j);
        if (!is_white(d.cp)) break;
        j -= d.len;
    }
    return s.substr(0, j);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        i += decode_at(s, i).len;
        ++n;
    }
    return n;
}

}  // namespace zelmapp::transforms::uni
