/*
 * Answers character property questions and maps case, leaving non-ASCII input to ICU. The property
 * functions sit behind the header's inline wrappers, which settle ASCII themselves. Single
 * characters are mapped through a small UTF-16 buffer and may come back as several; whole texts go
 * to ICU in one call, so that context such as a final sigma counts. If that call fails, the text
 * is mapped character by character instead. Nothing here keeps state between calls.
 */
#include "transforms/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "base/utf16.h"
#include "base/utf8.h"

namespace zelmapp::transforms::uni {

bool is_alpha_slow(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Letter and other numbers count besides decimal digits, so "½" and "Ⅷ" are numeric.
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
    // Surrogates and values beyond Unicode return unchanged, because `U16_APPEND_UNSAFE` does not
    // check what it encodes.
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
    for (char32_t m : upper_full(c)) utf8::append(out, m);
}

void append_lower(std::string& out, char32_t c) {
    for (char32_t m : lower_full(c)) utf8::append(out, m);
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
    const std::u16string src = utf16::from_utf8(s);
    // Lower-casing can lengthen a text, so a little slack usually spares the second call.
    std::u16string dst(src.size() + 16, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                             reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    // On overflow ICU returns the length it needs, so one retry at that size is enough. `err` must
    // be reset first, as ICU does nothing when handed a failure code.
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
            utf8::Decoded d = utf8::decode_at(s, i);
            i += d.len;
            append_lower(out, d.cp);
        }
        return out;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    // Only the first `n` units are text; the buffer may be longer. `U16_NEXT` joins surrogate
    // pairs, so whole code points reach the UTF-8 writer.
    for (int32_t k = 0; k < n;) {
        UChar32 cp;
        U16_NEXT(reinterpret_cast<const UChar*>(dst.data()), k, n, cp);
        utf8::append(out, static_cast<char32_t>(cp));
    }
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    // ASCII folding keeps byte lengths, so unequal sizes settle it. Bytes outside ASCII must be
    // identical: "É" does not equal "é".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace zelmapp::transforms::uni
