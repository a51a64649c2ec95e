// The pipeline's stages one by one, for the pipeline itself and for tests.
// Each takes the current text and gives the new text with what the stage
// reports. run_pipeline (transforms.h) decides which of them run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transforms/transforms.h"

namespace zelmapp::transforms {

// One replacement a stage made: the span it replaced in the stage's input
// and the byte length of what took its place. Lists are in text order.
struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t replacement_len = 0;
};

// ---- backtrack ----

struct BacktrackOutcome {
    std::string text;
    uint32_t applied = 0;  // take-backs carried out
};

// Takes back what a trigger phrase retracts; `triggers` is never empty.
BacktrackOutcome apply_backtrack(std::string_view text, const std::vector<std::string>& triggers);

// ---- fillers ----

struct FillerOutcome {
    std::string text;
    uint64_t removed = 0;
    std::vector<std::string> entries;  // entries that removed something, list order, then "kind of", "like"
};

FillerOutcome remove_fillers(std::string_view text, const std::vector<std::string>& filler_words);

// ---- rupee amounts ----

struct RupeeOutcome {
    std::string text;
    uint64_t rewritten = 0;
};

RupeeOutcome rewrite_rupee_amounts(std::string_view text);

// ---- punctuation ----

// Drops the marks that end words, for targets that want no punctuation.
std::string remove_punctuation(std::string_view text);

struct SpokenPunctuationOutcome {
    std::string text;
    SpokenBreak leading_break = SpokenBreak::None;
    SpokenBreak trailing_break = SpokenBreak::None;
    bool ended_with_break = false;  // the last command carried out was a break at the very end
};

SpokenPunctuationOutcome apply_spoken_punctuation(std::string_view text, const std::vector<Snippet>& snippets,
                                                  CallKind kind);

// ---- spoken list commands ----

// Flag bits handed to the list commands.
inline constexpr uint32_t LISTS_NOT_TERMINAL = 0x1;
inline constexpr uint32_t LISTS_BREAK_AT_END = 0x100;

std::string apply_list_commands(std::string_view text, const std::vector<Snippet>& snippets, uint32_t flags);

// ---- dictionary and snippets ----

struct DictionaryOutcome {
    std::string text;
    std::vector<Substitution> corrections;
    std::vector<CorrectionMark> marks;
};

DictionaryOutcome apply_dictionary(std::string_view text, const std::vector<DictionaryRule>& rules);

struct SnippetOutcome {
    std::string text;
    std::vector<SnippetFired> fired;
    std::vector<SnippetMark> marks;
    std::vector<CorrectionMark> dictionary_marks;  // carried onto the new text
};

SnippetOutcome expand_snippets(std::string_view text, const std::vector<Snippet>& snippets,
                               const std::vector<CorrectionMark>& dictionary_marks);

// ---- spoken numbers ----

struct NumbersOutcome {
    std::string text;
    std::vector<Edit> edits;
};

NumbersOutcome convert_spoken_numbers(std::string_view text, const std::vector<CorrectionMark>& marks,
                                      const std::vector<Snippet>& snippets);

enum class NumberPartKind : uint8_t { Unit, Tens, Hundred, Scale, And };

struct NumberPart {
    NumberPartKind kind;
    uint64_t value;  // 1-19, 20-90, 100, or the scale; 0 for And
    bool operator==(const NumberPart&) const = default;
};

struct NumberWord {
    std::vector<NumberPart> parts;  // one, or two for a hyphenated word
    std::string ordinal;            // the ordinal word as spoken, lower-cased; empty for a cardinal
};

std::optional<NumberWord> parse_number_words(std::string_view word);

// Decimal digits, with a comma between groups of three from 10,000 up.
std::string format_number(uint64_t value);

// ---- marks across stages ----

// Moves the marks from `old_text` onto `new_text` through a character
// alignment; marks that cannot be placed exactly are dropped.
std::vector<CorrectionMark> move_marks(const std::vector<CorrectionMark>& marks, std::string_view old_text,
                                       std::string_view new_text);

// Carries the marks through a stage's edit list.
std::vector<CorrectionMark> carry_marks(const std::vector<CorrectionMark>& marks, const std::vector<Edit>& edits);

}  // namespace zelmapp::transforms
