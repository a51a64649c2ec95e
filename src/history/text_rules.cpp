#include "history/text_rules.h"

#include <vector>

#include "base/utf8.h"

namespace zelmapp::history {

bool is_blank(std::string_view text) { return utf8::trim_start(text).empty(); }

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
    for (char32_t c : utf8::to_u32(text)) {
        if (dropped_format(c)) continue;
        chars.push_back(becomes_space(c) ? U' ' : c);
    }
    std::size_t begin = 0, end = chars.size();
    while (begin < end && utf8::is_white(chars[begin])) ++begin;
    while (end > begin && utf8::is_white(chars[end - 1])) --end;
    if (end - begin > NAME_MAX_CHARS) {
        std::size_t cut = begin + NAME_MAX_CHARS;
        while (cut > begin && (extending(chars[cut]) || chars[cut - 1] == 0x200D || virama(chars[cut - 1]))) --cut;
        end = cut;
        while (end > begin && utf8::is_white(chars[end - 1])) --end;
    }
    if (end == begin) return std::nullopt;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) utf8::append(out, chars[i]);
    return out;
}

}  // namespace zelmapp::history
