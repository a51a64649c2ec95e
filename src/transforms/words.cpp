/*
 * Finds words and phrases in UTF-8 text and cleans up the word lists users enter. Looking at one
 * position, searching forward and counting all come down to the same word-by-word match, which
 * ignores ASCII case and lets white space or a comma stand between words. The callers of that
 * match check that no word character comes before it; the match itself checks the end. Positions
 * are byte offsets, and split phrases are views into the phrase they came from. The list helpers
 * split trigger fields into variants and filter the vocabulary.
 */
#include "transforms/words.h"

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"
#include "transforms/unicode.h"

namespace zelmapp::transforms {

using utf8::decode_at;
using utf8::decode_before;

bool is_word_char(char32_t c) { return uni::is_word_char(c); }

// Only ASCII punctuation counts, so a curly quote at an edge is not stripped.
bool is_ascii_punct_or_space(char32_t c) { return utf8::is_white(c) || uni::is_ascii_punct(c); }

std::optional<std::string_view> leading_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto d = decode_at(text, i);
        if (!uni::is_word_char(d.cp)) break;
        i += d.len;
    }
    if (i == 0) return std::nullopt;
    return text.substr(0, i);
}

// `after` is filled in even when nothing matched, so callers must test `matched` first. Only the
// right-hand boundary is checked here; the left one is the caller's task.
MatchAt matches_at_past_first(std::string_view text, std::size_t pos, std::string_view word, bool case_insensitive,
                              bool boundary) {
    MatchAt r{false, pos + word.size()};
    // Testing `pos` first keeps the subtraction from wrapping below zero.
    if (pos > text.size() || word.size() > text.size() - pos) return r;
    if (!utf8::is_boundary(text, r.after)) return r;
    if (case_insensitive) {
        for (std::size_t k = 0; k < word.size(); ++k)
            if (uni::ascii_lower(text[pos + k]) != uni::ascii_lower(word[k])) return r;
    } else if (text.compare(pos, word.size(), word) != 0) {
        return r;
    }
    // Apostrophes and hyphens are word characters too, so "cat" is refused in "cats" and in
    // "cat's".
    if (boundary && r.after < text.size() && uni::is_word_char(decode_at(text, r.after).cp)) return r;
    r.matched = true;
    return r;
}

namespace {

// Splits on Unicode white space and commas, dropping empty pieces.
std::vector<std::string_view> phrase_words(std::string_view phrase) {
    std::vector<std::string_view> words;
    std::size_t start = 0, i = 0;
    while (i < phrase.size()) {
        auto d = decode_at(phrase, i);
        if (utf8::is_white(d.cp) || d.cp == ',') {
            if (i > start) words.push_back(phrase.substr(start, i - start));
            i += d.len;
            start = i;
        } else {
            i += d.len;
        }
    }
    if (i > start) words.push_back(phrase.substr(start, i - start));
    return words;
}

// Skips the separator between two words of a phrase: at least one character
// of white space (line breaks stop it) and at most one comma. Gives the
// position after it, or nothing when there is no separator.
std::optional<std::size_t> skip_separator(std::string_view text, std::size_t i) {
    std::size_t start = i;
    bool comma = false;
    while (i < text.size()) {
        // A comma may stand alone or among spaces, so "no, wait" and "no,wait" both match "no
        // wait". A second comma or a line break ends the separator, and the next word then fails
        // to match there.
        auto d = decode_at(text, i);
        if (d.cp == ',') {
            if (comma) break;
            comma = true;
        } else if (!utf8::is_white(d.cp) || uni::is_line_break(d.cp)) {
            break;
        }
        i += d.len;
    }
    if (i == start) return std::nullopt;
    return i;
}

// The end of the phrase when it stands at `pos`, its words already split.
std::optional<std::size_t> split_at(std::string_view text, std::size_t pos, std::string_view phrase,
                                    const std::vector<std::string_view>& words) {
    // With fewer than two words the phrase is matched as written, including any spaces or commas
    // around the word.
    if (words.size() < 2) {
        if (auto m = matches_at(text, pos, phrase, true, true); m.matched) return m.after;
        return std::nullopt;
    }
    // Words before the last need no boundary test, because a separator must follow them: "no" in
    // "nobody wait" fails at `skip_separator`.
    auto m = matches_at(text, pos, words[0], true, false);
    if (!m.matched) return std::nullopt;
    std::size_t at = m.after;
    for (std::size_t w = 1; w < words.size(); ++w) {
        auto sep = skip_separator(text, at);
        if (!sep) return std::nullopt;
        auto mw = matches_at(text, *sep, words[w], true, w + 1 == words.size());
        if (!mw.matched) return std::nullopt;
        at = mw.after;
    }
    return at;
}

// The search itself, with the phrase already split into its words.
std::optional<Span> find_split(std::string_view text, std::string_view phrase,
                               const std::vector<std::string_view>& words) {
    // The phrase must not be empty. This byte has to be the one `split_at` compares first, which
    // depends on the word count in the same way.
    const char first = uni::ascii_lower(words.size() < 2 ? phrase[0] : words[0][0]);
    bool prev_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto d = decode_at(text, pos);
        // The byte test spares a full match at most positions, and `prev_word` keeps "cat" from
        // being found inside "scat".
        if (!prev_word && uni::ascii_lower(text[pos]) == first)
            if (auto end = split_at(text, pos, phrase, words)) return Span{pos, *end};
        prev_word = uni::is_word_char(d.cp);
        pos += d.len;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Span> find_phrase(std::string_view text, std::string_view phrase) {
    if (phrase.empty()) return std::nullopt;
    return find_split(text, phrase, phrase_words(phrase));
}

std::optional<std::size_t> phrase_at(std::string_view text, std::size_t pos, std::string_view phrase) {
    if (phrase.empty() || pos >= text.size()) return std::nullopt;
    // A cheap first look before the phrase is split into its words.
    const std::size_t lead = phrase.find_first_not_of(" \t,");
    const char at = uni::ascii_lower(text[pos]);
    // Either byte can be the right one: a one-word phrase is matched from its very first byte, a
    // longer one from its first word. Both pass here, and the overload below decides.
    if (at != uni::ascii_lower(phrase[0]) && (lead == std::string_view::npos || at != uni::ascii_lower(phrase[lead])))
        return std::nullopt;
    return phrase_at(text, pos, split_phrase(phrase));
}

// Splitting once lets a caller test many positions cheaply. The words point into `phrase`, whose
// bytes must outlive the result.
SplitPhrase split_phrase(std::string_view phrase) { return SplitPhrase{phrase, phrase_words(phrase)}; }

std::optional<std::size_t> phrase_at(std::string_view text, std::size_t pos, const SplitPhrase& phrase) {
    if (phrase.text.empty() || pos >= text.size()) return std::nullopt;
    const char first = uni::ascii_lower(phrase.words.size() < 2 ? phrase.text[0] : phrase.words[0][0]);
    if (uni::ascii_lower(text[pos]) != first) return std::nullopt;
    if (pos > 0 && uni::is_word_char(decode_before(text, pos).cp)) return std::nullopt;
    return split_at(text, pos, phrase.text, phrase.words);
}

std::size_t count_phrase(std::string_view text, std::string_view phrase) {
    if (phrase.empty()) return 0;
    const auto words = phrase_words(phrase);
    std::size_t n = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        auto span = find_split(text.substr(from), phrase, words);
        if (!span) break;
        ++n;
        // The span is relative to the slice, so its end is added. In "um, um" the first hit ends
        // at 2, the second at 4 within the slice, which gives 6 and a count of 2. Matches never
        // overlap.
        from += span->end;
    }
    return n;
}

std::vector<std::string> snippet_variants(std::string_view field) {
    // One semicolon anywhere makes commas part of the variants: "brb; so, anyway" gives "brb" and
    // "so, anyway".
    char sep = field.find(';') != std::string_view::npos ? ';' : ',';
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= field.size()) {
        std::size_t cut = field.find(sep, start);
        if (cut == std::string_view::npos) cut = field.size();
        std::string_view piece = utf8::trim(field.substr(start, cut - start));
        // Pieces of nothing but punctuation or space are dropped; the others keep their own
        // punctuation.
        if (!strip_edge_punct(piece).empty()) out.emplace_back(piece);
        start = cut + 1;
    }
    return out;
}

std::string_view strip_edge_punct(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto d = decode_at(text, i);
        if (!is_ascii_punct_or_space(d.cp)) break;
        i += d.len;
    }
    std::size_t j = text.size();
    // Stopping at `i` keeps the ends from crossing, so text that is all punctuation gives an empty
    // view.
    while (j > i) {
        auto d = decode_before(text, j);
        if (!is_ascii_punct_or_space(d.cp)) break;
        j -= d.len;
    }
    return text.substr(i, j - i);
}

// This builds the whole trigger list for one question; repeated checks are cheaper on a kept
// `SnippetTriggers`.
bool is_snippet_trigger(std::string_view phrase, const std::vector<Snippet>& snippets) {
    return SnippetTriggers(snippets).holds(phrase);
}

SnippetTriggers::SnippetTriggers(const std::vector<Snippet>& snippets) {
    // The variants are temporaries, so the stripped forms are stored as strings of their own.
    for (const auto& s : snippets)
        for (const auto& v : snippet_variants(s.trigger)) stripped_.emplace_back(strip_edge_punct(v));
}

// `phrase` is compared as given: with "brb" stored, "BRB" holds but "brb." does not.
bool SnippetTriggers::holds(std::string_view phrase) const {
    return std::any_of(stripped_.begin(), stripped_.end(),
                       [&](const std::string& t) { return uni::ascii_iequal(t, phrase); });
}

// Words are compared byte for byte, so "Um" does not match an entry for "um".
std::size_t bump_count(std::vector<Hit>& hits, std::string_view word) {
    return count_fix(
        hits, [&](const Hit& h) { return h.word == word; }, [&] { return Hit{std::string(word), 1}; });
}

std::vector<std::string> clamp_vocabulary(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::unordered_set<std::string> keys;
    for (const auto& raw : words) {
        // The limit counts words kept, so skipped entries use up no room.
        if (out.size() >= VOCABULARY_MAX_WORDS) break;
        std::string_view word = utf8::trim(raw);
        if (word.empty()) continue;
        bool control = false;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < word.size();) {
            auto d = decode_at(word, i);
            i += d.len;
            // Length is counted in code points, not bytes, and exactly 64 is still accepted.
            ++chars;
            if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F)) control = true;
        }
        if (control || chars > 64) continue;
        // Duplicates are found on the lower-cased form and the first spelling stays: "Élan"
        // followed by "élan" keeps "Élan". The key goes in after the other checks, so a rejected
        // word blocks nothing.
        if (!keys.insert(uni::to_lower(word)).second) continue;
        out.emplace_back(word);
    }
    return out;
}

}  // namespace zelmapp::transforms
