/*
 * Reads, writes, checks and trims UTF-8, and classifies code points for cutting and filtering.
 * scan judges the sequence at one byte, and its failures are used in two ways: decode_multibyte
 * shortens each to one byte for the walking functions, while repair skips the whole ill-formed
 * part. Either way a step covers at least one byte, so the loops end. The trimming and skipping
 * functions return views into the caller's text, which has to outlive them.
 */
#include "base/utf8.h"
#include <algorithm>

#include <cstring>

namespace zelmapp::utf8 {
namespace {

// What starts at byte `i`: a well-formed sequence (`ok`, its code point and
// length), or the length of the maximal ill-formed subpart there (at least 1).
struct Scan {
    char32_t cp;
    uint32_t len;
    bool ok;
};

// The second byte carries the range checks that rule out overlong forms,
// surrogates and values past U+10FFFF; every later byte is 80..BF.
Scan scan(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    uint32_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could start only overlong forms, so they fall to the last branch together with
    // stray continuation bytes and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {REPLACEMENT, 1, false};
    }
    for (uint32_t k = 1; k <= need; ++k) {
        // On failure k is the number of bytes that fitted so far. E2 80 at the end of the text
        // fails at k = 2, and E2 41 fails at k = 1, leaving 41 to be read as a character of its
        // own.
        if (i + k >= s.size()) return {REPLACEMENT, k, false};
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!in_range) return {REPLACEMENT, k, false};
        // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

}  // namespace

Decoded decode_multibyte(std::string_view s, std::size_t i) {
    Scan r = scan(s, i);
    if (r.ok) return {r.cp, r.len};
    return {REPLACEMENT, 1};
}

Decoded decode_multibyte_before(std::string_view s, std::size_t i) {
    std::size_t start = i - 1;
    // No sequence is longer than four bytes, so the search for a lead byte goes back no further
    // than i - 4, or the start of the text.
    std::size_t floor = i >= 4 ? i - 4 : 0;
    while (start > floor && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Decoded d = decode_at(s, start);
    // The sequence found must end exactly at i. In E2 82 AC 80 with i = 4 the search reaches E2,
    // but its character ends at 3, so the last 80 is a malformed byte by itself.
    if (start + d.len == i) return d;
    return {REPLACEMENT, 1};
}

// Surrogates are not filtered here: one passed in becomes three bytes that valid refuses. That is
// why utf16::to_utf8 replaces unpaired ones before calling this.
void append(std::string& out, char32_t cp) {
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

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append(out, c);
    return out;
}

namespace {

// The end of the run of ASCII bytes that starts at `i`, eight bytes at a time.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
    constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;
    // The bound keeps each eight-byte load inside the text, and memcpy allows it at any alignment.
    // A word with a high bit set stops this loop without saying which byte it was; the byte loop
    // below finds it, and also covers a tail shorter than eight bytes.
    for (uint64_t word = 0; i + sizeof word <= s.size(); i += sizeof word) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if (word & HIGH_BITS) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        i = ascii_run_end(s, i);
        // scan reads the byte at i, so a text that ends in ASCII has to leave the loop first.
        if (i == s.size()) break;
        Scan r = scan(s, i);
        if (!r.ok) return false;
        i += r.len;
    }
    return true;
}

std::string repair(std::string_view s) {
    if (valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        Scan r = scan(s, i);
        if (r.ok) out.append(s.substr(i, r.len));
        else append(out, REPLACEMENT);
        i += r.len;
    }
    return out;
}

std::string repair_each_byte(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        if (d.cp == REPLACEMENT && d.len == 1) break;  // a well-formed U+FFFD takes three bytes
        i += d.len;
    }
    if (i == s.size()) return std::string(s);
    // The part before the first malformed byte is copied as it stands. After it every character is
    // encoded again, which gives well-formed ones their same bytes back, since each has just one
    // valid form.
    std::string out(s.substr(0, i));
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        append(out, d.cp);
        i += d.len;
    }
    return out;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode_at(s, i).len;
    return n;
}

std::string_view skip_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (; i < s.size() && n > 0; --n) i += decode_at(s, i).len;
    return s.substr(std::min(i, s.size()));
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

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Combining or extending: a cut never falls just before one.
bool extending(char32_t c) {
    if (in(c, 0x900, 0xDFF)) {
        // The range is treated as blocks of 0x80 with one shared layout, so 0x93F and 0x9BF both
        // reduce to 0x3F and count as extending.
        char32_t p = c & 0x7F;
        return p <= 0x03 || in(p, 0x3A, 0x4F) || in(p, 0x51, 0x57) || p == 0x62 || p == 0x63;
    }
    return in(c, 0x300, 0x36F) || in(c, 0x483, 0x489) || in(c, 0x591, 0x5BD) || in(c, 0x610, 0x61A) ||
           in(c, 0x64B, 0x65F) || c == 0x670 || in(c, 0x6D6, 0x6DC) || in(c, 0x6DF, 0x6E4) || c == 0xE31 ||
           in(c, 0xE34, 0xE3A) || in(c, 0xE47, 0xE4E) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) ||
           c == 0x200C || c == 0x200D || in(c, 0x20D0, 0x20FF) || in(c, 0x302A, 0x302F) || c == 0x3099 ||
           c == 0x309A || in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) || in(c, 0x1F3FB, 0x1F3FF) ||
           in(c, 0xE0020, 0xE007F) || in(c, 0xE0100, 0xE01EF);
}

// Uses the same folding as extending, which accepts 0x4D as well, so a cut is barred both before
// and after a virama.
bool virama(char32_t c) { return in(c, 0x900, 0xDFF) && (c & 0x7F) == 0x4D; }

}  // namespace

// The joiners 0x200C and 0x200D are not in this list. They count as extending instead, so
// cluster_cut keeps them with the character before.
bool is_invisible_format(char32_t c) {
    return c == 0xAD || in(c, 0x600, 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x890 || c == 0x891 ||
           c == 0x8E2 || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F || in(c, 0x202A, 0x202E) ||
           in(c, 0x2060, 0x2064) || in(c, 0x2066, 0x206F) || c == 0xFEFF || in(c, 0xFFF9, 0xFFFB) || c == 0x110BD ||
           c == 0x110CD || in(c, 0x13430, 0x1343F) || in(c, 0x1BCA0, 0x1BCA3) || in(c, 0x1D173, 0x1D17A) ||
           c == 0xE0001;
}

// For a, e, U+0301 with begin 0 and cut 2, the accent at 2 moves the cut to 1, between a and e. A
// cut at or past the end becomes the size without any search. A result equal to begin means the
// cluster did not fit, so a loop that advances by the result has to handle that case or it will
// not move.
std::size_t cluster_cut(std::u32string_view chars, std::size_t begin, std::size_t cut) {
    if (cut >= chars.size()) return chars.size();
    while (cut > begin && (extending(chars[cut]) || chars[cut - 1] == 0x200D || virama(chars[cut - 1]))) --cut;
    return cut;
}

}  // namespace zelmapp::utf8
