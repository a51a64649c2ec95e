// The list writer's shared tests: the spoken list commands ("numbered list",
// "next item", "number two") and the enumerations after a lead-in ("the
// steps are: one, ...; two, ..."). Pure functions over UTF-8 with byte
// positions; words compare ASCII case-insensitively, as whole words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transforms/state.h"

namespace zelmapp::transforms {

enum class ListKind : uint8_t { Bulleted, Numbered };

// "one" to "twenty", "first" to "tenth", or one or two digits (not 0).
std::optional<unsigned> item_number(std::string_view word);

struct NumberAt {
    std::size_t after = 0;
    unsigned number = 0;
};

// "number", spaces, and "one" to "twenty" or one or two digits.
std::optional<NumberAt> number_command(std::string_view text, std::size_t pos);

struct MisheardStart {
    std::size_t after = 0;
    ListKind kind = ListKind::Numbered;
};

// "numberlist", "bulletet list" or "bulletly list", not a snippet trigger,
// confirmed by a "next item" that follows within the sentence.
std::optional<MisheardStart> misheard_list_start(std::string_view text, std::size_t pos,
                                                 const std::vector<Snippet>& snippets);

// Whether `how_many` "next item" commands follow, each after at most six
// words, each with content after it, before a sentence end, a blank line
// and (with `line_break_stops`) a line break.
bool count_next_items(std::string_view text, const std::vector<Snippet>& snippets, std::size_t how_many,
                      bool line_break_stops);

// Whether something other than a list command follows on this line.
bool has_item_content(std::string_view text, const std::vector<Snippet>& snippets);

bool first_line_has_next_item(std::string_view text);

// The last line's text after its "- " or "N. " marker, without trailing
// spaces and marks; nothing when the last line is no list item.
std::optional<std::string> list_item_text(std::string_view text);

// Where a dangling "and" at the end of an item begins.
std::optional<std::size_t> ends_with_list_and(std::string_view text);

// ---- enumerations after a lead-in ----

struct ItemMarker {
    unsigned value = 0;
    std::size_t end = 0;  // the end of the number word
};

// An item number word followed directly by ",", ":" or ";" whose next word
// is no item number word itself.
std::optional<ItemMarker> item_marker_at(std::string_view text, std::size_t pos);

// The 44 "{opening} {verb}" lead-in phrases ("things to do" ... "things I
// have to remember").
std::vector<std::string> lead_in_phrases();

// The text before the marker, ending with its colon: the first `keep` bytes
// of what was written stay, and `written` replaces the rest (the last
// sentence). Only the end of the text is rewritten, so a long text is not
// copied once per list.
struct DetectedList {
    std::size_t keep = 0;
    std::string written;
    std::size_t resume = 0;  // where the first item's words begin
};

// Whether the enumeration marker at `pos` of `text` opens a numbered list,
// given what was `written` before it: a first marker, a lead-in, and a
// second marker later. Nothing when it does not.
std::optional<DetectedList> format_detected_list(std::string_view text, std::size_t pos, std::string_view written);

}  // namespace zelmapp::transforms
