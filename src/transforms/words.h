// The word and phrase rules that every transform stage shares: what a word
// is, how a user's phrase is found in a transcript (whole words, ASCII case
// folded, tolerant of the spacing and stray comma speech models put between
// words), how a rule field splits into its spoken variants, the guards that
// keep built-in spoken commands from shadowing a user's snippet, the small
// spacing and letter-case operations, and the vocabulary cleaner.
//
// All functions are pure and work on UTF-8; positions are byte offsets.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transforms/state.h"
#include "transforms/unicode.h"

namespace zelmapp::transforms {

// The most words the recognition vocabulary keeps.
inline constexpr std::size_t VOCABULARY_MAX_WORDS = 100;

// A byte span [start, end).
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Span&) const = default;
};

// Alphabetic or numeric, or ' - ’.
bool is_word_char(char32_t c);

// Unicode white space or one of the 32 ASCII punctuation characters.
bool is_ascii_punct_or_space(char32_t c);

// The longest prefix of word characters; nothing when the text does not start with one.
std::optional<std::string_view> leading_word(std::string_view text);

struct MatchAt {
    bool matched = false;
    std::size_t after = 0;  // pos + word length, matched or not
};

// Whether `word` stands at byte `pos`: byte for byte, or with `case_insensitive`
// with ASCII A-Z equal to a-z; with `boundary`, also followed by a non-word
// character or the end of the text.
MatchAt matches_at_past_first(std::string_view text, std::size_t pos, std::string_view word, bool case_insensitive,
                              bool boundary);
inline MatchAt matches_at(std::string_view text, std::size_t pos, std::string_view word, bool case_insensitive,
                          bool boundary) {
    // Most calls fail on the first byte, and they come once per word and
    // phrase: that test is made here, in line, before the full one.
    if (pos < text.size() && !word.empty() &&
        (case_insensitive ? uni::ascii_lower(text[pos]) != uni::ascii_lower(word[0]) : text[pos] != word[0]))
        return MatchAt{false, pos + word.size()};
    return matches_at_past_first(text, pos, word, case_insensitive, boundary);
}

// The first whole-word occurrence of `phrase`: its words ASCII case-insensitive,
// separated by spaces or tabs with at most one comma, never across a line break.
std::optional<Span> find_phrase(std::string_view text, std::string_view phrase);

// The end of `phrase` when find_phrase would find it starting exactly at `pos`.
std::optional<std::size_t> phrase_at(std::string_view text, std::size_t pos, std::string_view phrase);

// A phrase split into its words once, for a caller that tries it at many positions.
struct SplitPhrase {
    std::string_view text;
    std::vector<std::string_view> words;
};
SplitPhrase split_phrase(std::string_view phrase);
std::optional<std::size_t> phrase_at(std::string_view text, std::size_t pos, const SplitPhrase& phrase);

// Whole-word occurrences of `phrase`, each search starting where the previous match ended.
std::size_t count_phrase(std::string_view text, std::string_view phrase);

// The spoken variants of a rule field: split at ";" when it holds one, else at ",".
std::vector<std::string> snippet_variants(std::string_view field);

// Rule variants to look for, each a `Pair` with its text in `variant`, put
// longest first (a tie keeps the rules' order) so the first that matches at
// a place is the longest; answers, for each first byte ASCII-folded, the
// pairs that can start there in that order, so a place tries only those.
template <class Pair>
std::array<std::vector<uint32_t>, 256> longest_first_by_byte(std::vector<Pair>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.variant.size() > b.variant.size(); });
    std::array<std::vector<uint32_t>, 256> by_byte;
    for (uint32_t k = 0; k < pairs.size(); ++k)
        by_byte[static_cast<unsigned char>(uni::ascii_lower(pairs[k].variant[0]))].push_back(k);
    return by_byte;
}

// Counts one more of the entry `same` picks out in a list kept in first-hit
// order and answers its index; with none, `made()` (an entry with a count of
// one) joins the end.
template <class Entry, class Same, class Make>
std::size_t count_fix(std::vector<Entry>& list, Same same, Make made) {
    for (std::size_t k = 0; k < list.size(); ++k)
        if (same(list[k])) {
            ++list[k].count;
            return k;
        }
    list.push_back(made());
    return list.size() - 1;
}

// The text without white space and ASCII punctuation at either end.
std::string_view strip_edge_punct(std::string_view text);

// Whether `phrase` equals, ASCII case-insensitively, a trigger variant of one
// of the snippets (variants stripped of edge characters).
bool is_snippet_trigger(std::string_view phrase, const std::vector<Snippet>& snippets);

// The same question for many phrases against one list of snippets: their
// triggers split into variants and stripped once, not once a phrase.
class SnippetTriggers {
public:
    explicit SnippetTriggers(const std::vector<Snippet>& snippets);
    // What is_snippet_trigger answers for `phrase` and these snippets.
    bool holds(std::string_view phrase) const;

private:
    std::vector<std::string> stripped_;
};

// A hit record: a word and how often it fired; a list keeps first-hit order.
struct Hit {
    std::string word;
    uint32_t count = 0;
    bool operator==(const Hit&) const = default;
};

// Adds one hit for `word` (compared byte for byte) and gives its index.
std::size_t bump_count(std::vector<Hit>& hits, std::string_view word);

// The vocabulary as stored: trimmed, no empty, over-long (64 characters) or
// control-character words, no repeats ignoring case, at most 100 words.
std::vector<std::string> clamp_vocabulary(const std::vector<std::string>& words);

// ---- spacing and letter case ----

// Collapses white space, closes the gaps before ! , . : ; ? and drops a
// , : ; that follows another, and trims the ends.
std::string tidy_spacing(std::string_view text);

// Upper-cases the first letter when the text starts with a run of lower-case letters.
std::string capitalize_first_letter(std::string_view text);

// Lower-cases the first letter of a leading capitalised word of two or more letters.
std::string decapitalize_first_word(std::string_view text);

// Lower-cases the first letter found anywhere in the text.
std::string lowercase_first_letter(std::string_view text);

// Whether a snippet trigger variant stands at `pos` as a whole word.
bool starts_with_snippet_trigger(std::string_view text, std::size_t pos, const std::vector<Snippet>& snippets);

// Whether the words of `span` appear, in order and adjacent, inside a snippet trigger variant.
bool words_in_snippet_trigger(std::string_view span, const std::vector<Snippet>& snippets);

// The same test against trigger words split once, for a stage that asks many times.
using TriggerWords = std::vector<std::vector<std::string>>;
TriggerWords snippet_trigger_words(const std::vector<Snippet>& snippets);
bool words_in_snippet_trigger(std::string_view span, const TriggerWords& triggers);

// The run of word characters the text ends with; nothing when it ends otherwise.
std::optional<std::string_view> last_word(std::string_view text);

// Non-word characters stripped from both ends, then lower-cased.
std::string normalize_word(std::string_view word);

// Whether the last white-space-separated word written so far is a dotted
// abbreviation ("U.S", "a.m", "e.g") that keeps its final period.
bool keeps_period(std::string_view written);

}  // namespace zelmapp::transforms
