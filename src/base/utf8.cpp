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
        if (i + k >= s.size()) return {REPLACEMENT, k, false};
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!in_range) return {REPLACEMENT, k, false};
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

Decoded decode_before(std::string_view s, std::size_t i) {
    std::size_t start = i - 1;
    std::size_t floor = i >= 4 ? i - 4 : 0;
    while (start > floor && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Decoded d = decode_at(s, start);
    if (start + d.len == i) return d;
    return {REPLACEMENT, 1};
}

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

}  // namespace zelmapp::utf8
