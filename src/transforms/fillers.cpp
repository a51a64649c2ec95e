// Filler removal: hesitation words with the commas that set them off, and
// "kind of" and "like" where they stand as an interjection between commas.
#include <algorithm>
#include <array>
#include <optional>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// Written in place of each removed word while the stage works.
constexpr char32_t MARKER = 0xFFFF;
constexpr std::string_view MARKER_UTF8 = "\xEF\xBF\xBF";

constexpr std::array<std::string_view, 2> CONTEXT_PHRASES = {"kind of", "like"};

bool is_clause(char32_t c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }

bool skippable(char32_t c) { return utf8::is_white(c) || c == MARKER; }

// ASCII case-insensitive match of `word` at `pos` followed by a non-word character.
bool matches_u32(std::u32string_view s, std::size_t pos, std::string_view word) {
    if (word.empty() || pos + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (uni::ascii_lower(s[pos + k]) != static_cast<char32_t>(uni::ascii_lower(word[k]))) return false;
    std::size_t after = pos + word.size();
    return after >= s.size() || !uni::is_word_char(s[after]);
}

// Whether the stretch (a, b) holds one or two words (pieces with a word character).
bool one_or_two_words(std::u32string_view s, std::size_t a, std::size_t b) {
    std::size_t words = 0;
    bool in_piece = false, piece_has_word = false;
    for (std::size_t k = a + 1; k < b; ++k) {
        if (utf8::is_white(s[k])) {
            if (in_piece && piece_has_word) ++words;
            in_piece = piece_has_word = false;
        } else {
            in_piece = true;
            if (uni::is_word_char(s[k])) piece_has_word = true;
        }
    }
    if (in_piece && piece_has_word) ++words;
    return words == 1 || words == 2;
}

// The last word before byte `end` of `s`: the first white-space-separated
// piece going backwards that holds a word character, normalised.
std::string last_piece_before(std::u32string_view s, std::size_t end) {
    std::size_t j = end;
    while (j > 0) {
        while (j > 0 && utf8::is_white(s[j - 1])) --j;
        std::size_t piece_end = j;
        while (j > 0 && !utf8::is_white(s[j - 1])) --j;
        std::u32string_view piece = s.substr(j, piece_end - j);
        if (std::any_of(piece.begin(), piece.end(), [](char32_t c) { return uni::is_word_char(c); }))
            return normalize_word(utf8::from_u32(piece));
    }
    return {};
}

// Where the comma before a context phrase stands in `out`, when one does
// (white space and earlier removals between them do not count).
std::optional<std::size_t> comma_before_phrase(std::u32string_view out) {
    std::size_t j = out.size();
    while (j > 0 && skippable(out[j - 1])) --j;
    if (j == 0 || out[j - 1] != ',') return std::nullopt;
    return j - 1;
}

// Where the mark after a context phrase ending at `after` stands: the end of
// the text (in.size()), or a , . ! ? ; none when anything else follows.
std::optional<std::size_t> closing_mark_after(std::u32string_view in, std::size_t after) {
    std::size_t k = after;
    while (k < in.size() && skippable(in[k])) ++k;
    if (k == in.size()) return k;
    const char32_t c = in[k];
    if (c != ',' && c != '.' && c != '!' && c != '?') return std::nullopt;
    return k;
}

// Whether the comma at `comma` closes a list item of one or two words that a
// comma before it opens.
bool closes_short_item(std::u32string_view s, std::size_t comma) {
    for (std::size_t b = comma; b-- > 0;)
        if (is_clause(s[b])) return s[b] == ',' && one_or_two_words(s, b, comma);
    return false;
}

// Whether the comma at `comma` opens a list item of one or two words that a
// comma after it closes.
bool opens_short_item(std::u32string_view s, std::size_t comma) {
    for (std::size_t f = comma + 1; f < s.size(); ++f)
        if (is_clause(s[f])) return s[f] == ',' && one_or_two_words(s, comma, f);
    return false;
}

// Whether a context phrase matched at [pos, after) stands as an interjection:
// set off by a comma before it and by a comma, a full stop or the end after
// it, and neither a repeat of "like" nor one item of a short list.
// `out` is the text written so far (earlier removals already markers), `in`
// the rest of the walk's input from `after` on.
bool is_interjection(std::u32string_view out, std::u32string_view in, std::size_t after) {
    const auto before = comma_before_phrase(out);
    if (!before) return false;
    const auto close = closing_mark_after(in, after);
    if (!close) return false;
    if (last_piece_before(out, *before) == "like") return false;
    if (closes_short_item(out, *before)) return false;
    const bool comma_after = *close < in.size() && in[*close] == ',';
    return !(comma_after && opens_short_item(in, *close));
}

bool first_letter_is_upper(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        if (uni::is_alpha(d.cp)) return (d.cp >= 'A' && d.cp <= 'Z') || (d.cp > 0xBF && uni::is_upper(d.cp));
        i += d.len;
    }
    return false;
}

std::string upper_first_letter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        if (uni::is_alpha(d.cp)) {
            std::string out(text.substr(0, i));
            uni::append_upper(out, d.cp);
            out.append(text.substr(i + d.len));
            return out;
        }
        i += d.len;
    }
    return std::string(text);
}

// The filler entries to look for, longest first so that "umm" wins over
// "um"; entries of equal length keep their order.
std::vector<std::string_view> longest_first(const std::vector<std::string>& filler_words) {
    std::vector<std::string_view> entries;
    for (const auto& w : filler_words)
        if (!w.empty()) entries.emplace_back(w);
    std::stable_sort(entries.begin(), entries.end(), [](auto a, auto b) { return a.size() > b.size(); });
    return entries;
}

// The text with a marker in place of every filler entry that starts a word.
std::u32string mark_fillers(std::string_view text, const std::vector<std::string_view>& entries, uint64_t& removed) {
    std::u32string marked;
    marked.reserve(text.size());
    bool prev_word = false;
    for (std::size_t i = 0; i < text.size();) {
        if (!prev_word) {
            bool hit = false;
            for (auto e : entries) {
                if (auto m = matches_at(text, i, e, true, true); m.matched) {
                    marked.push_back(MARKER);
                    ++removed;
                    i = m.after;
                    hit = true;
                    break;
                }
            }
            if (hit) continue;
        }
        auto d = utf8::decode_at(text, i);
        marked.push_back(d.cp);
        prev_word = uni::is_word_char(d.cp);
        i += d.len;
    }
    return marked;
}

// The marked text with a marker in place of every "kind of" and "like" that
// stands as an interjection.
std::u32string mark_interjections(std::u32string_view marked, uint64_t& removed) {
    std::u32string out;
    out.reserve(marked.size());
    bool prev_word = false;
    for (std::size_t i = 0; i < marked.size();) {
        if (!prev_word) {
            bool hit = false;
            for (auto phrase : CONTEXT_PHRASES) {
                if (!matches_u32(marked, i, phrase)) continue;
                std::size_t after = i + phrase.size();
                if (is_interjection(out, marked, after)) {
                    out.push_back(MARKER);
                    ++removed;
                    i = after;
                    hit = true;
                }
                break;
            }
            if (hit) {
                prev_word = false;
                continue;
            }
        }
        out.push_back(marked[i]);
        prev_word = uni::is_word_char(marked[i]);
        ++i;
    }
    return out;
}

// The markers go, with the commas that set them off: a comma after a marker
// goes with the comma before it, and a full stop or the end after it takes
// only the one before.
std::u32string drop_markers(std::u32string_view marked) {
    std::u32string out;
    out.reserve(marked.size());
    std::vector<bool> dropped(marked.size(), false);
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (dropped[i]) continue;
        if (marked[i] != MARKER) {
            out.push_back(marked[i]);
            continue;
        }
        std::size_t k = i + 1;
        while (k < marked.size() && (dropped[k] || utf8::is_white(marked[k]))) ++k;
        char32_t next = k < marked.size() ? marked[k] : 0;
        std::size_t p = out.size();
        while (p > 0 && utf8::is_white(out[p - 1])) --p;
        bool prev_comma = p > 0 && out[p - 1] == ',';
        auto drop_prev = [&] {
            if (prev_comma) out.erase(p - 1, 1);
        };
        if (k < marked.size() && next == ',') {
            dropped[k] = true;
            drop_prev();
        } else if (k >= marked.size() || next == '.' || next == '!' || next == '?') {
            drop_prev();
        }
    }
    return out;
}

// The entries, in list order and then the context phrases, that occur fewer
// times in the result than in the text they were removed from.
std::vector<std::string> entries_that_removed(std::string_view text, std::string_view result,
                                              const std::vector<std::string>& filler_words) {
    std::vector<std::string> entries;
    auto consider = [&](std::string_view entry) {
        if (utf8::trim(entry).empty()) return;
        if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return;
        std::size_t before = count_phrase(text, entry);
        if (before > 0 && count_phrase(result, entry) < before) entries.emplace_back(entry);
    };
    for (const auto& w : filler_words) consider(w);
    for (auto phrase : CONTEXT_PHRASES) consider(phrase);
    return entries;
}

}  // namespace

std::vector<std::string> default_filler_words() { return {"um", "umm", "uh", "uhh", "er", "erm", "ah", "hmm"}; }

FillerOutcome remove_fillers(std::string_view text, const std::vector<std::string>& filler_words) {
    FillerOutcome r;
    if (filler_words.empty()) {
        r.text = std::string(text);
        return r;
    }
    bool all_empty = std::all_of(filler_words.begin(), filler_words.end(), [](const auto& w) { return w.empty(); });
    // The marker is the stage's own, so a text that already holds one is only tidied.
    if (all_empty || text.find(MARKER_UTF8) != std::string_view::npos) {
        r.text = tidy_spacing(text);
        return r;
    }
    const std::u32string marked = mark_fillers(text, longest_first(filler_words), r.removed);
    const std::u32string with_interjections = mark_interjections(marked, r.removed);
    r.text = tidy_spacing(utf8::from_u32(drop_markers(with_interjections)));
    // A removed leading filler takes the sentence's capital with it.
    if (first_letter_is_upper(text)) r.text = upper_first_letter(r.text);
    if (r.removed > 0) r.entries = entries_that_removed(text, r.text, filler_words);
    return r;
}

}  // namespace zelmapp::transforms
