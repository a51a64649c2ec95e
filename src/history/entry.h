// One History row as kept in memory and in history.json.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/dictation_mode.h"

namespace zelmapp::history {

enum class EntryKind { Transcription, Error };
enum class RowSeverity { Problem, Notice };
enum class RowTag { NotTyped, TypingFailed, MaybeNotTyped };

// The words history.json and the History page use for a row's kind and for
// its outcome's tag.
constexpr std::string_view entry_kind_name(EntryKind kind) {
    return kind == EntryKind::Error ? "error" : "transcription";
}
inline constexpr std::array<std::pair<RowTag, std::string_view>, 3> ROW_TAG_NAMES = {{
    {RowTag::NotTyped, "not-typed"},
    {RowTag::TypingFailed, "typing-failed"},
    {RowTag::MaybeNotTyped, "maybe-not-typed"},
}};
constexpr std::string_view row_tag_name(RowTag tag) {
    for (const auto& [t, name] : ROW_TAG_NAMES)
        if (t == tag) return name;
    return ROW_TAG_NAMES.front().second;
}

// A Dictionary rule that fired: the rule as the user typed it and how often.
struct Substitution {
    std::string from;
    std::string to;
    uint64_t count = 0;
    bool operator==(const Substitution&) const = default;
};

// A snippet that expanded, by its trigger (never its expansion).
struct SnippetFired {
    std::string trigger;
    uint64_t count = 0;
    bool operator==(const SnippetFired&) const = default;
};

// The half-open span [start, end) in UTF-16 code units of the row's text and
// the index of the rule that wrote it.
struct CorrectionMark {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t pair = 0;
    bool operator==(const CorrectionMark&) const = default;
};

// What the clean-up rules did to one dictation.
struct FixSummary {
    std::vector<Substitution> corrections;
    uint64_t snippets = 0;
    std::vector<SnippetFired> snippets_fired;
    uint64_t tidied = 0;
    std::vector<CorrectionMark> marks;          // into corrections
    std::vector<CorrectionMark> snippet_marks;  // into snippets_fired
    bool empty() const {
        return corrections.empty() && snippets == 0 && snippets_fired.empty() && tidied == 0 && marks.empty() &&
               snippet_marks.empty();
    }
    bool operator==(const FixSummary&) const = default;
};

// Which model produced a row: the built-in one, a catalogue model by id, or a
// model file the program could not name.
struct ModelProvenance {
    enum class Kind { Embedded, Catalog, Unrecognized };
    Kind kind = Kind::Embedded;
    std::string catalog_id;  // Catalog only
    bool operator==(const ModelProvenance&) const = default;
};

struct Provenance {
    ModelProvenance model;
    DictationMode mode = DictationMode::Flow;
    bool operator==(const Provenance&) const = default;
};

// What became of a transcript's words when they were not simply typed; the
// reason is the program's own sentence, never the user's words.
struct RowOutcome {
    RowTag tag = RowTag::NotTyped;
    std::string reason;
    bool operator==(const RowOutcome&) const = default;
};

}  // namespace zelmapp::history

namespace zelmapp {

// One dictation or one failure the user can find again. Fields in the order
// they are written; `id` lives in memory only and is minted afresh at load.
struct HistoryEntry {
    history::EntryKind type = history::EntryKind::Transcription;
    std::string text;
    uint64_t timestamp_ms = 0;
    std::optional<unsigned __int128> elapsed_ms;
    std::optional<std::string> audio;  // clip id of the saved recording
    history::RowSeverity severity = history::RowSeverity::Problem;
    history::FixSummary fixes;
    std::optional<history::Provenance> provenance;
    std::optional<std::string> session;  // opaque key, compared for equality only
    bool unheard = false;
    std::optional<std::string> name;
    std::optional<std::string> heard_text;
    std::vector<std::string> heard_fillers;
    std::vector<std::string> heard_backtracks;
    std::optional<history::RowOutcome> outcome;
    std::string id;

    bool operator==(const HistoryEntry&) const = default;
};

}  // namespace zelmapp
