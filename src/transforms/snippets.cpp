// Snippets: a spoken trigger expands into the user's stored text.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// The variant is owned, but the expansion is a view into the caller's snippets, which must outlive
// the pair.
struct Pair {
    std::string variant;
    std::string_view expansion;
    bool multi_word = false;
};

// Counts the pieces between white space once edge punctuation is gone, so "sign off" is multi-word
// and "sign-off" is not.
bool is_multi_word(std::string_view variant) {
    std::string_view core = strip_edge_punct(variant);
    std::size_t pieces = 0;
    bool in_piece = false;
    for (std::size_t i = 0; i < core.size();) {
        auto d = utf8::decode_at(core, i);
        bool white = utf8::is_white(d.cp);
        if (!white && !in_piece) ++pieces;
        in_piece = !white;
        i += d.len;
    }
    return pieces >= 2;
}

// Characters that may border a trigger standing as its own phrase. The space is absent because the
// callers skip spaces first.
bool sets_off(char32_t c) {
    return c == '\n' || c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' || c == 0x2026;
}

// The nearest character before `pos` that is not a space, or 0 for none.
char32_t non_space_before(std::string_view s, std::size_t pos) {
    while (pos > 0 && s[pos - 1] == ' ') --pos;
    // Only plain spaces are skipped, so a line feed is returned and counts as setting the trigger
    // off.
    return pos == 0 ? 0 : utf8::decode_before(s, pos).cp;
}

char32_t non_space_after(std::string_view s, std::size_t pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    return pos >= s.size() ? 0 : utf8::decode_at(s, pos).cp;
}

// `pos` may equal the length but not exceed it, or `substr` throws.
bool only_white_from(std::string_view s, std::size_t pos) { return utf8::trim_start(s.substr(pos)).empty(); }

// The result serves as the position in `fired` that a mark points to. Triggers are compared
// exactly, so each variant is counted separately.
std::size_t bump_fired(std::vector<SnippetFired>& list, std::string_view trigger) {
    return count_fix(
        list, [&](const SnippetFired& f) { return f.trigger == trigger; },
        [&] { return SnippetFired{std::string(trigger), 1}; });
}

}  // namespace

SnippetOutcome expand_snippets(std::string_view text, const std::vector<Snippet>& snippets,
                               const std::vector<CorrectionMark>& dictionary_marks) {
    SnippetOutcome r;

    // A dictation that is nothing but a trigger becomes the expansion alone.
    std::string_view core = strip_edge_punct(text);
    // Text made only of punctuation strips to nothing and would otherwise equal a variant that
    // does the same.
    if (!core.empty()) {
        for (const auto& s : snippets)
            for (const auto& v : snippet_variants(s.trigger)) {
                // Both sides are stripped, so "Sign off." matches the trigger "sign off". The
                // first snippet that matches wins.
                if (!uni::ascii_iequal(strip_edge_punct(v), core)) continue;
                r.text = s.expansion;
                r.fired.push_back(SnippetFired{v, 1});
                // The mark spans the whole output and points to entry 0, the only one fired. No
                // dictionary marks are set, because none of the dictated text remains.
                if (!s.expansion.empty()) r.marks.push_back(SnippetMark{0, s.expansion.size(), 0, s.expansion});
                return r;
            }
    }

    // Pairs, longest variant first.
    std::vector<Pair> pairs;
    for (const auto& s : snippets)
        for (auto& v : snippet_variants(s.trigger)) {
            // Has to be worked out before `v` is moved into the pair.
            bool multi = is_multi_word(v);
            pairs.push_back(Pair{std::move(v), s.expansion, multi});
        }
    if (pairs.empty()) {
        r.text = std::string(text);
        r.dictionary_marks = dictionary_marks;
        return r;
    }
    // Holds indices into `pairs`, grouped by lower-cased first byte, so `pairs` must not change
    // from here on.
    const auto by_byte = longest_first_by_byte(pairs);

    // Where no word runs on into it, the longest trigger found at a place
    // expands; every other character is copied as it is.
    std::vector<Edit> edits;
    std::string& out = r.text;
    out.reserve(text.size() + 32);
    bool prev_word = false;
    for (std::size_t i = 0; i < text.size();) {
        if (!prev_word) {
            bool hit = false;
            // The cast keeps bytes above 127 from becoming negative indices.
            for (uint32_t k : by_byte[static_cast<unsigned char>(uni::ascii_lower(text[i]))]) {
                const Pair& p = pairs[k];
                auto exact = matches_at(text, i, p.variant, false, true);
                std::size_t end = exact.after;
                bool accepted = exact.matched;
                // The second, folded comparison is for multi-word variants only, and its match
                // counts only when the phrase is set off on both sides. After "Thanks. " and
                // before "." it is accepted; after "please " it is not.
                if (!accepted && p.multi_word) {
                    auto folded = matches_at(text, i, p.variant, true, true);
                    if (folded.matched) {
                        char32_t before = non_space_before(text, i);
                        char32_t after = non_space_after(text, folded.after);
                        accepted = (before == 0 || sets_off(before)) && (after == 0 || sets_off(after));
                    }
                }
                if (!accepted) continue;
                // A multi-word trigger that follows a finished sentence and closes the text takes
                // its full stop with it, so "Done. sign off." does not leave a stray dot after the
                // expansion. Two dots in a row are left alone.
                if (p.multi_word && i > 0) {
                    char32_t before = non_space_before(text, i);
                    bool sentence_before = before == '.' || before == '!' || before == '?';
                    if (sentence_before && end < text.size() && text[end] == '.' &&
                        (end + 1 >= text.size() || text[end + 1] != '.') && only_white_from(text, end + 1))
                        end += 1;
                }
                std::size_t index = bump_fired(r.fired, p.variant);
                // Taken before the append, so the mark holds byte offsets into the output, not the
                // input.
                std::size_t start = out.size();
                out.append(p.expansion);
                if (!p.expansion.empty())
                    r.marks.push_back(SnippetMark{start, out.size(), index, std::string(p.expansion)});
                // Recorded even for an empty expansion, since the removed trigger still shifts
                // what follows.
                edits.push_back(Edit{i, end, p.expansion.size()});
                // An expansion ending in a word character blocks a trigger directly after it, just
                // as copied text does. An empty one gives false.
                prev_word = !p.expansion.empty() && uni::is_word_char(utf8::decode_before(p.expansion, p.expansion.size()).cp);
                // Scanning resumes after the trigger in the input, so triggers inside an expansion
                // are not expanded again.
                i = end;
                hit = true;
                break;
            }
            if (hit) continue;
        }
        // Steps by whole characters, so `i` does not land inside a multi-byte one.
        auto d = utf8::decode_at(text, i);
        out.append(text.substr(i, d.len));
        prev_word = uni::is_word_char(d.cp);
        i += d.len;
    }

    // The dictionary marks follow the expansions.
    r.dictionary_marks = carry_marks(dictionary_marks, edits);
    return r;
}

}  // namespace zelmapp::transforms
