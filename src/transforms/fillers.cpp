// Filler removal: hesitation words with the commas that set them off, and
// "kind of" and "like" where they stand as an interjection between commas.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// Written in place of each removed word while the stage works.
constexpr char32_t MARKER = 0xFFFF;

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

// Whether a context phrase matched at [pos, after) stands as an interjection.
// `out` is the text written so far (earlier removals already markers), `in`
// the rest of the walk's input from `after` on.
bool is_interjection(std::u32string_view out, std::u32string_view in, std::size_t after) {
    // 1. A comma before it.
    std::size_t j = out.size();
    while (j > 0 && skippable(out[j - 1])) --j;
    if (j == 0 || out[j - 1] != ',') return false;
    std::size_t comma_before = j - 1;
    // 2. The text ends, or a , . ! ? follows.
    std::size_t k = after;
    while (k < in.size() && skippable(in[k])) ++k;
    bool comma_after = false;
    if (k < in.size()) {
        char32_t c = in[k];
        if (c != ',' && c != '.' && c != '!' && c != '?') return false;
        comma_after = c == ',';
    }
    // 3. Not "like, like".
    if (last_piece_before(out, comma_before) == "like") return false;
    // 4. Not the second comma around a short list item.
    for (std::size_t b = comma_before; b-- > 0;) {
        if (is_clause(out[b])) {
            if (out[b] == ',' && one_or_two_words(out, b, comma_before)) return false;
            break;
        }
    }
    // 5. Not the first comma around a short list item.
    if (comma_after) {
        for (std::size_t f = k + 1; f < in.size(); ++f) {
            if (is_clause(in[f])) {
                if (in[f] == ',' && one_or_two_words(in, k, f)) return false;
                break;
            }
        }
    }
    return true;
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

}  // namespace

std::vector<std::string> default_filler_words() { return {"um", "umm", "uh", "uhh", "er", "erm", "ah", "hmm"}; }

FillerOutcome remove_fillers(std::string_view text, const std::vector<std::string>& filler_words) {
    FillerOutcome r;
    if (filler_words.empty()) {
        r.text = std::string(text);
        return r;
    }
    bool all_empty = std::all_of(filler_words.begin(), filler_words.end(), [](const auto& w) { return w.empty(); });
    // U+FFFF is the stage's own marker, so a text that already holds one is only tidied.
    if (all_empty || text.find("\xEF\xBF\xBF") != std::string_view::npos) {
        r.text = tidy_spacing(text);
        return r;
    }

    // 1. Longest entries first; equal lengths keep their order.
    std::vector<std::string_view> entries;
    for (const auto& w : filler_words)
        if (!w.empty()) entries.emplace_back(w);
    std::stable_sort(entries.begin(), entries.end(), [](auto a, auto b) { return a.size() > b.size(); });

    // 2. Fillers become markers where a word starts.
    std::u32string marked;
    marked.reserve(text.size());
    bool prev_word = false;
    for (std::size_t i = 0; i < text.size();) {
        if (!prev_word) {
            bool hit = false;
            for (auto e : entries) {
                if (auto m = matches_at(text, i, e, true, true); m.matched) {
                    marked.push_back(MARKER);
                    ++r.removed;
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

    // 3. "kind of" and "like" between commas become markers.
    std::u32string second;
    second.reserve(marked.size());
    prev_word = false;
    for (std::size_t i = 0; i < marked.size();) {
        if (!prev_word) {
            bool hit = false;
            for (auto phrase : CONTEXT_PHRASES) {
                if (!matches_u32(marked, i, phrase)) continue;
                std::size_t after = i + phrase.size();
                if (is_interjection(second, marked, after)) {
                    second.push_back(MARKER);
                    ++r.removed;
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
        second.push_back(marked[i]);
        prev_word = uni::is_word_char(marked[i]);
        ++i;
    }

    // 4. Markers go, with the commas that set them off.
    std::u32string out;
    out.reserve(second.size());
    std::vector<bool> dropped(second.size(), false);
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (dropped[i]) continue;
        if (second[i] != MARKER) {
            out.push_back(second[i]);
            continue;
        }
        std::size_t k = i + 1;
        while (k < second.size() && (dropped[k] || utf8::is_white(second[k]))) ++k;
        char32_t next = k < second.size() ? second[k] : 0;
        std::size_t p = out.size();
        while (p > 0 && utf8::is_white(out[p - 1])) --p;
        bool prev_comma = p > 0 && out[p - 1] == ',';
        auto drop_prev = [&] {
            if (prev_comma) out.erase(p - 1, 1);
        };
        if (k < second.size() && next == ',') {
            dropped[k] = true;
            drop_prev();
        } else if (k >= second.size() || next == '.' || next == '!' || next == '?') {
            drop_prev();
        }
    }

    // 6-7. Tidy, and keep the sentence capital a removed leading filler took with it.
    r.text = tidy_spacing(utf8::from_u32(out));
    if (first_letter_is_upper(text)) r.text = upper_first_letter(r.text);

    // 8. Which entries removed something.
    if (r.removed > 0) {
        auto consider = [&](std::string_view entry) {
            if (utf8::trim(entry).empty()) return;
            if (std::find(r.entries.begin(), r.entries.end(), entry) != r.entries.end()) return;
            std::size_t before = count_phrase(text, entry);
            if (before > 0 && count_phrase(r.text, entry) < before) r.entries.emplace_back(entry);
        };
        for (const auto& w : filler_words) consider(w);
        for (auto phrase : CONTEXT_PHRASES) consider(phrase);
    }
    return r;
}

}  // namespace zelmapp::transforms
