// history.json: the exact pretty writer and the reader with its strict and
// tolerant fields. Pure functions over text; the file work is persist.h's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "history/entry.h"

namespace zelmapp::platform {
class Files;
class System;
}  // namespace zelmapp::platform

namespace zelmapp::history {

// Arrays and objects may nest this deep in history.json; one more is a parse failure.
inline constexpr std::size_t MAX_DEPTH = 128;

// The rows as history.json holds them: 2-space pretty JSON, `[]` when empty,
// no newline at the end, nothing written that means "nothing".
std::string serialize_rows(const std::vector<HistoryEntry>& rows);
std::string serialize_rows(const std::vector<std::shared_ptr<const HistoryEntry>>& rows);

// Why a text did not parse, fit for a log line: the error's class ("Io",
// "Syntax", "Data" or "Eof"), a short problem without input quoted, and where.
struct ParseFailure {
    std::string kind;
    std::string problem;
    std::size_t line = 1;
    std::size_t column = 1;
};

// The rows of a history.json text in file order, without ids.
std::variant<std::vector<HistoryEntry>, ParseFailure> parse_rows(std::string_view text);

// What the start-up read found.
struct LoadOutcome {
    enum class Kind { Loaded, NotFound, Unreadable };
    Kind kind = Kind::NotFound;
    std::vector<HistoryEntry> rows;  // Loaded: each with a fresh id
};

// The most history.json may hold: years of dictation at any pace fit many
// times over, and a larger file is left alone rather than read whole.
inline constexpr std::size_t MAX_HISTORY_BYTES = std::size_t{256} << 20;  // 256 MiB

// Reads `path` whole and answers its rows; logs its own outcome (file name
// only) and never changes the file. Anything but a regular file, or one over
// MAX_HISTORY_BYTES, is unreadable.
LoadOutcome load_saved(platform::Files& files, platform::System& system, const std::filesystem::path& path);

// The tolerant readers of a row's parts that later builds may grow. Each
// takes the field's value as read and never fails: what it cannot read
// becomes the field's neutral value (and, where noted, a debug line).
// Marks: elements that do not read are left out.
std::vector<CorrectionMark> decode_marks(const nlohmann::json& value);
// Snippets fired: an element that does not read keeps its place as {"", 0};
// a value that is no list logs and gives none.
std::vector<SnippetFired> decode_snippets_fired(const nlohmann::json& value);
// Outcome and provenance: none for any other shape (the caller logs it once per row).
std::optional<RowOutcome> decode_outcome(const nlohmann::json& value);
std::optional<Provenance> decode_provenance(const nlohmann::json& value);
// Heard word lists: the text elements that are not blank, as written.
std::vector<std::string> decode_phrase_list(const nlohmann::json& value);

// A mark list as the page reads it: objects {start, end, pair} in that order.
// (history.json writes the same members in its indented layout.)
nlohmann::ordered_json marks_to_json(const std::vector<CorrectionMark>& marks);

// A random version-4 UUID in hyphenated lower-case form.
std::string new_row_id(platform::System& system);

}  // namespace zelmapp::history

namespace zelmapp::recordings {

// The size of a plain file at `path`; 0 when nothing is there; none for a
// folder, a link or something that cannot be examined.
std::optional<uint64_t> plain_file_len(platform::Files& files, const std::filesystem::path& path);

}  // namespace zelmapp::recordings
