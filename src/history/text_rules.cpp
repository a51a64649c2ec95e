/*
 * Decides what counts as blank and turns any text into a storable one-line name, working on whole
 * code points rather than bytes.
 */
#include "history/text_rules.h"

#include "base/utf8.h"

namespace zelmapp::history {

bool is_blank(std::string_view text) { return utf8::trim_start(text).empty(); }

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool becomes_space(char32_t c) { return c <= 0x1F || in(c, 0x7F, 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

std::optional<std::string> normalize_name(std::string_view text) {
    std::u32string chars;
    for (char32_t c : utf8::to_u32(text)) {
        // Dropped before trimming and counting, so such a character neither uses up the limit nor
        // shields a space at the edge.
        if (utf8::is_invisible_format(c)) continue;
        chars.push_back(becomes_space(c) ? U' ' : c);
    }
    std::size_t begin = 0, end = chars.size();
    while (begin < end && utf8::is_white(chars[begin])) ++begin;
    while (end > begin && utf8::is_white(chars[end - 1])) --end;
    if (end - begin > NAME_MAX_CHARS) {
        // The cut can land just after a space, hence the second trim: 79 letters, a space and more
        // letters end as 79.
        end = utf8::cluster_cut(chars, begin, begin + NAME_MAX_CHARS);
        while (end > begin && utf8::is_white(chars[end - 1])) --end;
    }
    if (end == begin) return std::nullopt;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) utf8::append(out, chars[i]);
    return out;
}

}  // namespace zelmapp::history
