// The transform pipeline: turns the text the speech model wrote into the text
// that is typed, and says what it changed (the fix record).
//
// run_pipeline is a pure function of its arguments: it keeps no state, takes
// no lock and touches no file, so the transcription workers may call it from
// several threads at once. The caller copies the snapshot out of
// TransformState first (take_snapshot).
//
// Stages, in this fixed order, each working on the text the previous one left:
//   1. non-speech tags             always
//   2. backtrack                   enable_backtrack and a non-empty trigger list
//   3. fillers                     remove_fillers
//   4. rupee amounts               the text holds "$"
//   5. punctuation removal         capture flag CAPTURE_NO_PUNCTUATION
//   6. dictionary                  at least one rule
//   7. "Format as I speak"         spoken_punctuation:
//      7.1 spoken punctuation and breaks, 7.2 spoken list commands,
//      7.3 capital after a leading spoken break, 7.4 dictionary marks moved
//      onto the new text, 7.5 spoken numbers
//   8. snippets                    at least one snippet
//   9. final trim of Unicode white space
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "transforms/state.h"

namespace zelmapp {
struct TransformState;
}

namespace zelmapp::transforms {

// ---- the fix record ----

// One dictionary pair that fired: the variant as the user wrote it, its
// replacement, and how often. Equal when from and to are equal byte for byte.
struct Substitution {
    std::string from;
    std::string to;
    uint32_t count = 0;
    bool operator==(const Substitution&) const = default;
};

// One snippet trigger variant that expanded, and how often. Never the expansion.
struct SnippetFired {
    std::string trigger;
    uint32_t count = 0;
    bool operator==(const SnippetFired&) const = default;
};

// A marked span [start, end) and the index of the entry that wrote it. Byte
// offsets into the current text inside the pipeline; UTF-16 code units of the
// row text in the stored record.
struct CorrectionMark {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t pair = 0;
    bool operator==(const CorrectionMark&) const = default;
};

// Where an expansion sits while the pipeline runs, with the part of the
// expansion text it covers.
struct SnippetMark {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t pair = 0;
    std::string covered;
    bool operator==(const SnippetMark&) const = default;
};

// The text-free counts of one dictation.
struct FixCounts {
    uint64_t fillers_removed = 0;
    uint64_t backtracks_applied = 0;
    uint64_t corrections = 0;  // left 0 by the pipeline; the worker fills it from the lists
    uint64_t snippets = 0;     // likewise
    uint64_t amounts_rewritten = 0;
    uint64_t tidied() const { return fillers_removed + backtracks_applied; }
    bool operator==(const FixCounts&) const = default;
};

// The stored form, kept in a History row under "fixes" only when something fired.
struct FixSummary {
    std::vector<Substitution> corrections;
    uint64_t snippets = 0;
    std::vector<SnippetFired> snippets_fired;
    uint64_t tidied = 0;
    std::vector<CorrectionMark> marks;          // UTF-16 code units
    std::vector<CorrectionMark> snippet_marks;  // UTF-16 code units
    bool operator==(const FixSummary&) const = default;
};

// ---- the pipeline ----

// The spoken break a text began with, or a Live chunk ended with.
enum class SpokenBreak : uint8_t { Line = 0, Paragraph = 1, None = 2 };

// Who is calling, which decides how spoken breaks at the start behave.
enum class CallKind : uint8_t {
    FileOnly = 0,   // a transcript filed in History without being typed
    Polished = 1,   // a whole Polished dictation
    LiveChunk = 2,  // one Live chunk
};

// The capture flag bits the pipeline reads.
inline constexpr uint32_t CAPTURE_TERMINAL = 0x1;
inline constexpr uint32_t CAPTURE_NO_PUNCTUATION = 0x100;
inline constexpr uint32_t CAPTURE_TYPED = 0x10000;

// The transform settings copied out of TransformState for one call.
struct TransformSnapshot {
    std::vector<DictionaryRule> dictionary;
    std::vector<Snippet> snippets;
    std::vector<std::string> vocabulary;  // carried along; the pipeline does not read it
    std::optional<std::vector<std::string>> filler_words;        // absent: the built-in list
    std::optional<std::vector<std::string>> backtrack_triggers;  // absent: the built-in list
    bool remove_fillers = false;
    bool enable_backtrack = false;
    bool spoken_punctuation = false;
};

struct TransformResult {
    std::string text;
    std::vector<Substitution> corrections;
    std::vector<CorrectionMark> marks;  // byte offsets into text
    std::vector<SnippetFired> snippets_fired;
    std::vector<SnippetMark> snippet_marks;  // byte offsets into text
    std::vector<std::string> fillers;
    std::vector<std::string> backtracks;
    FixCounts counts;
    SpokenBreak leading_break = SpokenBreak::None;
    SpokenBreak trailing_break = SpokenBreak::None;
};

// Never fails: every input, empty text included, yields a result.
TransformResult run_pipeline(std::string_view text, const TransformSnapshot& snapshot, uint32_t capture_flags,
                             CallKind kind);

// Copies the transform settings out under the state's lock.
TransformSnapshot take_snapshot(TransformState& state);

// The built-in lists, built afresh on every call.
std::vector<std::string> default_filler_words();
std::vector<std::string> default_backtrack_triggers();

// Cuts bracketed non-speech tags ("[BLANK_AUDIO]", "(laughs)").
std::string strip_nonspeech_tags(std::string_view text);

// ---- the fix record's stored form ----

// The stored form for the text the History row keeps: marks checked against
// that text and converted to UTF-16 code units; nothing when nothing fired.
std::optional<FixSummary> build_fix_summary(std::string_view text, const TransformResult& result);

// Keys in their fixed order; empty lists and zero counts left out.
nlohmann::ordered_json fix_summary_to_json(const FixSummary& summary);

// Accepts an object without some or all of its keys (older rows).
Result<FixSummary> fix_summary_from_json(const nlohmann::json& value);

// ---- the character alignment ----

// For every old character, the index of the new character it became, or -1
// when it did not survive; nothing when more than 1000 single-character
// edits separate the texts.
std::optional<std::vector<int64_t>> align_chars(std::u32string_view old_text, std::u32string_view new_text);

}  // namespace zelmapp::transforms
