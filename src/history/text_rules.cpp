#include "history/text_rules.h"

namespace zelmapp::history {

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        int len;
        if (b < 0x80) { c = b; len = 1; }
        else if ((b >> 5) == 0x6) { c = b & 0x1F; len = 2; }
        else if ((b >> 4) == 0xE) { c = b & 0x0F; len = 3; }
        else { c = b & 0x07; len = 4; }
        for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
    for (char32_t c : decode_utf8(text))
        if (!is_white_space(c)) return false;
    return true;
}

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Invisible format characters a name never keeps.
bool dropped_format(char32_t c) {
    return c == 0xAD || in(c, 0x600, 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x890 || c == 0x891 ||
           c == 0x8E2 || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F || in(c, 0x202A, 0x202E) ||
           in(c, 0x2060, 0x2064) || in(c, 0x2066, 0x206F) || c == 0xFEFF || in(c, 0xFFF9, 0xFFFB) || c == 0x110BD ||
           c == 0x110CD || in(c, 0x13430, 0x1343F) || in(c, 0x1BCA0, 0x1BCA3) || in(c, 0x1D173, 0x1D17A) ||
           c == 0xE0001;
}

bool becomes_space(char32_t c) { return c <= 0x1F || in(c, 0x7F, 0x9F) || c == 0x2028 || c == 0x2029; }

// Combining or extending: a cut never falls just before one.
bool extending(char32_t c) {
    if (in(c, 0x900, 0xDFF)) {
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

bool virama(char32_t c) { return in(c, 0x900, 0xDFF) && (c & 0x7F) == 0x4D; }

}  // namespace

std::optional<std::string> normalize_name(std::string_view text) {
    std::vector<char32_t> chars;
    for (char32_t c : decode_utf8(text)) {
        if (dropped_format(c)) continue;
        chars.push_back(becomes_space(c) ? U' ' : c);
    }
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    if (end - begin > NAME_MAX_CHARS) {
        std::size_t cut = begin + NAME_MAX_CHARS;
        while (cut > begin && (extending(chars[cut]) || chars[cut - 1] == 0x200D || virama(chars[cut - 1]))) --cut;
        end = cut;
        while (end > begin && is_white_space(chars[end - 1])) --end;
    }
    if (end == begin) return std::nullopt;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
    return out;
}

}  // namespace zelmapp::history
