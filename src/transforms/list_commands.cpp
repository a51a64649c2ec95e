// Spoken list commands ("numbered list milk next item eggs") and
// enumerations after a lead-in ("the steps are: one, ...; two, ..."). One
// walk over the text copies it to the output; at every word start it looks
// for a command and hands it to the writer, which either writes the item
// markers and tidies the text around them, or declines, and the command's
// words are copied as they were said.
#include <algorithm>
#include <array>
#include <span>

#include "base/utf8.h"
#include "transforms/clause.h"
#include "transforms/lists.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

using utf8::decode_at;
using utf8::decode_before;

enum class Command : uint8_t { BulletItem, StartBulleted, StartNumbered, NextItem, NumberN, Enumeration };

struct Phrase {
    std::string_view text;
    Command kind;
};

// Longest first, table order between equal lengths.
constexpr std::array<Phrase, 8> PHRASES = {{
    {"bulleted list", Command::StartBulleted},
    {"numbered list", Command::StartNumbered},
    {"bullet point", Command::BulletItem},
    {"next bullet", Command::BulletItem},
    {"bullet list", Command::StartBulleted},
    {"number list", Command::StartNumbered},
    {"new bullet", Command::BulletItem},
    {"next item", Command::NextItem},
}};

constexpr std::string_view CANCEL_ALWAYS[] = {
    "of",       "is",        "was",       "were",     "are",       "be",      "been",       "has",     "have",
    "had",      "will",      "would",     "ends",     "ended",     "starts",  "started",    "begins",  "began",
    "lasts",    "lasted",    "key",       "keys",     "sign",      "symbol",  "character",  "characters", "char",
    "chars",    "button",    "splice",    "splices",  "separated", "separator", "delimited", "delimiter",
    "placement", "goes",     "on",        "in",       "list",      "lists",   "items",      "item",    "points",
    "style",    "styles",    "format",    "formats",  "formatting", "form",   "forms",      "summary", "summaries",
    "layout",   "structure", "notes",     "here",     "there"};
constexpr std::string_view CANCEL_LIST_START[] = {
    "for",      "from",     "with",  "about", "that",     "which",  "looks",    "looked", "needs",  "should",
    "can",      "could",    "attached", "enclosed", "included", "sent", "shared", "updated", "uploaded", "saved",
    "posted",   "printed",  "done",  "ready", "below",    "above",  "follows"};

bool word_in(std::span<const std::string_view> table, std::string_view word) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view w) { return uni::ascii_iequal(w, word); });
}

constexpr std::array<std::string_view, 20> CARDINALS = {
    "one",     "two",     "three",     "four",     "five",     "six",    "seven", "eight",    "nine",     "ten",
    "eleven",  "twelve",  "thirteen",  "fourteen", "fifteen",  "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
constexpr std::array<std::string_view, 10> ORDINALS = {"first", "second", "third",  "fourth", "fifth",
                                                       "sixth", "seventh", "eighth", "ninth",  "tenth"};

bool cancels(Command kind, std::string_view word) {
    if (word_in(CANCEL_ALWAYS, word)) return true;
    return (kind == Command::StartBulleted || kind == Command::StartNumbered) && word_in(CANCEL_LIST_START, word);
}

bool is_space_or_tab(char32_t c) { return utf8::is_white(c) && !uni::is_line_break(c); }

bool is_item_mark(char32_t c) {
    return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' || c == 0x2026;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        auto d = decode_at(text, pos);
        if (!is_space_or_tab(d.cp)) break;
        pos += d.len;
    }
    return pos;
}

// Where a command's words end: the spaces after it, one ",", ":" or ";",
// and the spaces after that.
std::size_t skip_after_command(std::string_view text, std::size_t pos) {
    pos = skip_spaces(text, pos);
    if (pos < text.size() && (text[pos] == ',' || text[pos] == ':' || text[pos] == ';')) pos = skip_spaces(text, pos + 1);
    return pos;
}

// The word that follows a command, on the same line.
std::string_view next_word(std::string_view text, std::size_t pos) {
    pos = skip_after_command(text, pos);
    return leading_word(text.substr(pos)).value_or(std::string_view{});
}

bool word_start(std::string_view text, std::size_t pos) {
    return pos == 0 || !uni::is_word_char(decode_before(text, pos).cp);
}

std::vector<Phrase> command_table(const std::vector<Snippet>& snippets) {
    const SnippetTriggers triggers(snippets);
    std::vector<Phrase> table;
    for (const auto& p : PHRASES)
        if (!triggers.holds(p.text)) table.push_back(p);
    return table;
}

// A phrase of the table, or "number N", standing at `pos`.
bool list_command_at(std::string_view text, std::size_t pos, const std::vector<Phrase>& table,
                     const std::vector<Snippet>& snippets) {
    for (const auto& p : table)
        if (matches_at(text, pos, p.text, true, true).matched) return true;
    if (auto n = number_command(text, pos)) return !is_snippet_trigger(text.substr(pos, n->after - pos), snippets);
    return false;
}

void trim_trailing(std::string& s, bool (*drop)(char32_t)) {
    while (!s.empty()) {
        auto d = decode_before(s, s.size());
        if (!drop(d.cp)) break;
        s.resize(s.size() - d.len);
    }
}

bool space_comma_semicolon(char32_t c) { return is_space_or_tab(c) || c == ',' || c == ';'; }
bool space_only(char32_t c) { return is_space_or_tab(c); }

// ---- enumerations after a lead-in ----

constexpr std::array<std::string_view, 5> LEAD_IN_FIRST = {"list of", "to do list", "to-do list", "todo list",
                                                           "steps are"};
constexpr std::array<std::string_view, 4> LEAD_IN_OPENINGS = {"things to", "things I want to", "things I need to",
                                                              "things I have to"};
constexpr std::array<std::string_view, 11> LEAD_IN_VERBS = {"do",  "buy",   "get",   "pack",  "bring",   "pick up",
                                                            "finish", "fix", "check", "clean", "remember"};
constexpr std::array<std::string_view, 15> LEAD_IN_NOUNS = {
    "list", "lists", "checklist", "steps", "ingredients", "agenda", "tasks", "todo",
    "to-do", "to do", "todos",    "to-dos", "chores",     "errands", "priorities"};

std::vector<std::string> all_lead_in_phrases() {
    std::vector<std::string> out(LEAD_IN_FIRST.begin(), LEAD_IN_FIRST.end());
    for (auto p : lead_in_phrases()) out.push_back(std::move(p));
    return out;
}

bool ends_with_phrase(std::string_view lead, std::string_view phrase) {
    if (phrase.size() > lead.size()) return false;
    const std::size_t at = lead.size() - phrase.size();
    if (!utf8::is_boundary(lead, at)) return false;
    auto end = phrase_at(lead, at, phrase);
    return end && *end == lead.size();
}

// How the last look for a second marker ended, so that the next look from
// further on can often answer without walking the same text again.
struct SecondMarkerLook {
    enum class End : uint8_t { None, Marker, BlankLine, TextEnd };
    End end = End::None;
    std::size_t from = 0;
    std::size_t at = 0;  // the marker's word, or the blank line's first break
};

// A marker of value 2 later in the text, right after ",", ";" or ".", before a blank line.
bool second_marker_follows(std::string_view text, std::size_t from, SecondMarkerLook& last) {
    // A look from further on meets the same characters with no more line
    // breaks in a row than the last look had there, so it ends where the last
    // one did while it starts no later than that end: at the same marker, at
    // the same blank line (starting before its first break), or at the end.
    if (last.end != SecondMarkerLook::End::None && from >= last.from) {
        if (last.end == SecondMarkerLook::End::TextEnd) return false;
        if (from <= last.at) return last.end == SecondMarkerLook::End::Marker;
    }
    last.from = from;
    bool line_break = false;
    std::size_t first_break = 0;
    for (std::size_t i = from; i < text.size();) {
        auto d = decode_at(text, i);
        if (uni::is_line_break(d.cp)) {
            if (line_break) {
                last.end = SecondMarkerLook::End::BlankLine;
                last.at = first_break;
                return false;
            }
            line_break = true;
            first_break = i;
        } else if (!is_space_or_tab(d.cp)) {
            line_break = false;
        }
        if (uni::is_word_char(d.cp) && word_start(text, i)) {
            if (auto m = item_marker_at(text, i); m && m->value == 2) {
                std::size_t j = i;
                while (j > 0 && is_space_or_tab(decode_before(text, j).cp)) j -= decode_before(text, j).len;
                if (j > 0 && (text[j - 1] == ',' || text[j - 1] == ';' || text[j - 1] == '.')) {
                    last.end = SecondMarkerLook::End::Marker;
                    last.at = i;
                    return true;
                }
            }
        }
        i += d.len;
    }
    last.end = SecondMarkerLook::End::TextEnd;
    return false;
}

// Where the last sentence of `written` begins: after the last ". ", "! " or "? ".
std::size_t last_sentence_start(std::string_view written, std::size_t down_to = 1) {
    for (std::size_t i = written.size(); i-- > std::max<std::size_t>(down_to, 1);)
        if (written[i] == ' ' && (written[i - 1] == '.' || written[i - 1] == '!' || written[i - 1] == '?'))
            return i + 1;
    return 0;
}

// Whether any of the lead-in phrases or nouns stands in `lead` as whole
// words: one walk that tries them all at each word start, which stops at the
// first, rather than a walk of the whole lead per phrase.
bool holds_lead_in(std::string_view lead) {
    // Made once: the phrases' words are views of the strings kept here.
    static const std::vector<SplitPhrase> split = [] {
        static const std::vector<std::string> kept = all_lead_in_phrases();
        std::vector<SplitPhrase> out;
        for (const auto& p : kept) out.push_back(split_phrase(p));
        for (auto noun : LEAD_IN_NOUNS) out.push_back(split_phrase(noun));
        return out;
    }();
    bool prev_word = false;
    for (std::size_t pos = 0; pos < lead.size();) {
        auto d = decode_at(lead, pos);
        if (!prev_word)
            for (const auto& p : split)
                if (phrase_at(lead, pos, p)) return true;
        prev_word = uni::is_word_char(d.cp);
        pos += d.len;
    }
    return false;
}

// The detection itself, given where the last sentence of `written` begins.
std::optional<DetectedList> detect_list(std::string_view text, std::size_t pos, std::string_view written,
                                        std::size_t start, SecondMarkerLook& look);

// ---- the writer ----

class ListWriter {
public:
    ListWriter(std::string_view text, const std::vector<Snippet>& snippets, uint32_t flags)
        : text_(text), snippets_(snippets), flags_(flags), table_(command_table(snippets)) {}

    std::string run() {
        out_.reserve(text_.size() + 16);
        std::size_t pos = 0, plain_until = 0;
        // The character copied last, so a word start needs no look back.
        std::size_t copied_end = std::string_view::npos;
        bool copied_word = false;
        while (pos < text_.size()) {
            auto d = decode_at(text_, pos);
            if (pos >= plain_until && !utf8::is_white(d.cp) &&
                (copied_end == pos ? !copied_word : word_start(text_, pos))) {
                Tried tried = try_command(pos);
                if (tried.next) {
                    pos = *tried.next;
                    line_start_ = false;
                    continue;
                }
                if (line_start_ && open_) close_list();  // a line that begins with anything but a command
                plain_until = tried.declined_end;
            }
            if (!utf8::is_white(d.cp)) line_start_ = false;
            const std::size_t copied = copy_at(pos);
            copied_end = copied == d.len ? pos + copied : std::string_view::npos;
            copied_word = uni::is_word_char(d.cp);
            pos += copied;
        }
        if ((flags_ & LISTS_BREAK_AT_END) && open_ && item_written_) end_item();
        return std::move(out_);
    }

private:
    struct Tried {
        std::optional<std::size_t> next;  // carried out: where to continue
        std::size_t declined_end = 0;     // declined: copy up to here as words
    };

    Tried try_command(std::size_t pos) {
        for (const auto& p : table_) {
            auto m = matches_at(text_, pos, p.text, true, true);
            if (m.matched) return {take(p.kind, pos, m.after, 0), m.after};
        }
        if (!open_) {
            // "and" before a list start, where a command may stand, goes with it.
            auto m = matches_at(text_, pos, "and", true, true);
            if (m.matched && at_command_position()) {
                const std::size_t j = skip_spaces(text_, m.after);
                if (j > m.after) {
                    for (const auto& p : table_) {
                        if (p.kind == Command::NextItem) continue;
                        auto pm = matches_at(text_, j, p.text, true, true);
                        if (pm.matched) {
                            if (auto next = take(p.kind, j, pm.after, 0)) return {next, 0};
                            break;
                        }
                    }
                    if (auto mh = misheard_list_start(text_, j, snippets_))
                        if (auto next = take(start_of(mh->kind), j, mh->after, 0)) return {next, 0};
                }
            }
        }
        if (auto n = number_command(text_, pos)) {
            if (!is_snippet_trigger(text_.substr(pos, n->after - pos), snippets_))
                return {take(Command::NumberN, pos, n->after, n->number), n->after};
        }
        if (auto lettered = number_and_letter(pos)) return {std::nullopt, *lettered};
        if (auto mh = misheard_list_start(text_, pos, snippets_))
            return {take(start_of(mh->kind), pos, mh->after, 0), mh->after};
        if (auto marker = item_marker_at(text_, pos))
            return {take(Command::Enumeration, pos, marker->end, marker->value), marker->end};
        return {};
    }

    static Command start_of(ListKind kind) {
        return kind == ListKind::Numbered ? Command::StartNumbered : Command::StartBulleted;
    }

    // "number 2a": recognised so that it is never read as anything else; it stays as words.
    std::optional<std::size_t> number_and_letter(std::size_t pos) const {
        auto m = matches_at(text_, pos, "number", true, false);
        if (!m.matched) return std::nullopt;
        const std::size_t j = skip_spaces(text_, m.after);
        if (j == m.after) return std::nullopt;
        auto word = leading_word(text_.substr(j));
        if (!word || word->size() < 2 || word->size() > 3) return std::nullopt;
        std::size_t digits = 0, letters = 0;
        for (char c : *word) {
            if (uni::is_ascii_digit(static_cast<unsigned char>(c))) ++digits;
            else if (uni::is_ascii_alpha(static_cast<unsigned char>(c))) ++letters;
        }
        if (letters != 1 || digits < 1 || digits > 2 || digits + letters != word->size()) return std::nullopt;
        return j + word->size();
    }

    // Whether the output so far lets a command stand here: at the start, or
    // after a line break or a mark.
    bool at_command_position() const {
        std::string_view w = out_;
        std::size_t end = w.size();
        while (end > 0 && is_space_or_tab(decode_before(w, end).cp)) end -= decode_before(w, end).len;
        if (end == 0) return true;
        auto d = decode_before(w, end);
        return uni::is_line_break(d.cp) || d.cp == '.' || d.cp == '!' || d.cp == '?' || d.cp == 0x2026 ||
               d.cp == ':' || d.cp == ',' || d.cp == ';';
    }

    std::optional<std::size_t> take(Command kind, std::size_t pos, std::size_t after, unsigned number) {
        std::string_view next = next_word(text_, after);
        if (next.empty() || cancels(kind, next)) return std::nullopt;

        if (kind == Command::Enumeration && !open_) {
            auto detected = detect_list(text_, pos, out_, sentence_start(), second_look_);
            if (!detected) return std::nullopt;
            shrink_out(detected->keep);
            out_ += detected->written;
            open_ = ListKind::Numbered;
            written_ = 0;
            begin_item();
            return detected->resume;
        }
        if (kind == Command::NextItem && !open_) return std::nullopt;
        if (kind == Command::NumberN || kind == Command::Enumeration) {
            if (open_ != ListKind::Numbered || number != written_ + 1) return std::nullopt;
        }
        const bool inside_item = open_ && (pending_ || item_written_) && !sentence_ended_;
        if (!inside_item && !at_command_position()) return std::nullopt;

        if (open_ && item_written_) end_item();
        else trim_out(space_comma_semicolon);
        switch (kind) {
            case Command::BulletItem:
                if (open_ != ListKind::Bulleted) {
                    if (!open_) written_ = 0;
                    open_ = ListKind::Bulleted;
                }
                break;
            case Command::StartBulleted:
            case Command::StartNumbered:
                open_ = kind == Command::StartBulleted ? ListKind::Bulleted : ListKind::Numbered;
                written_ = 0;
                break;
            default:
                break;
        }
        begin_item();
        return skip_after_command(text_, after);
    }

    void begin_item() {
        pending_ = true;
        item_written_ = false;
        sentence_ended_ = false;
    }

    // The end of an item before the next command: trailing spaces, "," and
    // ";", then a dangling "and", then those marks again.
    void end_item() {
        trim_out(space_comma_semicolon);
        if (auto at = ends_with_list_and(out_)) {
            shrink_out(*at);
            trim_out(space_comma_semicolon);
        }
    }

    void close_list() {
        open_.reset();
        pending_ = item_written_ = sentence_ended_ = false;
        written_ = 0;
    }

    void write_marker() {
        trim_out(space_only);
        if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
        ++written_;
        out_ += open_ == ListKind::Numbered ? std::to_string(written_) + ". " : std::string("- ");
        pending_ = false;
        item_written_ = true;
        line_is_item_ = true;
    }

    // Copies one character (or the item's first word) and gives how many bytes it took.
    std::size_t copy_at(std::size_t pos) {
        auto d = decode_at(text_, pos);
        if (uni::is_line_break(d.cp)) {
            pending_ = false;
            if (line_is_item_) trim_out(space_comma_semicolon);
            out_.append(text_.substr(pos, d.len));
            line_is_item_ = false;
            line_start_ = true;
            if (out_.size() >= 2 && out_[out_.size() - 1] == '\n' && out_[out_.size() - 2] == '\n') close_list();
            return d.len;
        }
        if (utf8::is_white(d.cp)) {
            if (!pending_) out_.append(text_.substr(pos, d.len));
            return d.len;
        }
        if (pending_) {
            write_marker();
            if ((flags_ & LISTS_NOT_TERMINAL) && !starts_with_snippet_trigger(text_, pos, snippets_)) {
                if (auto word = leading_word(text_.substr(pos))) {
                    out_ += capitalize_first_letter(*word);
                    return word->size();
                }
            }
        }
        if ((d.cp == '.' || d.cp == '!' || d.cp == '?') && item_written_ && pos + 1 < text_.size() &&
            utf8::is_white(decode_at(text_, pos + 1).cp)) {
            const bool abbreviation = d.cp == '.' && (ends_with_honorific(out_, out_.size()) || keeps_period(out_));
            if (!abbreviation) sentence_ended_ = true;
        }
        out_.append(text_.substr(pos, d.len));
        return d.len;
    }

    // The output only grows at its end or is cut back; what was cut is
    // noted so that the last sentence's start is looked for only in what
    // changed since the last look.
    void shrink_out(std::size_t size) {
        out_.resize(size);
        cut_to_ = std::min(cut_to_, out_.size());
    }
    void trim_out(bool (*drop)(char32_t)) {
        trim_trailing(out_, drop);
        cut_to_ = std::min(cut_to_, out_.size());
    }
    std::size_t sentence_start() {
        if (cut_to_ < sentence_looked_) {
            // The last sentence end found is gone when the cut reached it.
            if (sentence_start_ != 0 && sentence_start_ - 1 >= cut_to_) sentence_looked_ = 0, sentence_start_ = 0;
            else sentence_looked_ = cut_to_;
        }
        const std::size_t found = last_sentence_start(out_, sentence_looked_);
        if (found != 0) sentence_start_ = found;
        sentence_looked_ = cut_to_ = out_.size();
        return sentence_start_;
    }

    std::string_view text_;
    const std::vector<Snippet>& snippets_;
    uint32_t flags_;
    std::size_t sentence_looked_ = 0;  // the output's first bytes that the last look read
    std::size_t sentence_start_ = 0;   // where their last sentence begins
    std::size_t cut_to_ = 0;           // the shortest the output was since that look
    SecondMarkerLook second_look_;
    std::vector<Phrase> table_;
    std::string out_;
    std::optional<ListKind> open_;
    unsigned written_ = 0;         // items written in the open list
    bool pending_ = false;         // an item has begun but its marker waits for its first word
    bool item_written_ = false;    // the current item's marker is written
    bool sentence_ended_ = false;  // since the current item began
    bool line_is_item_ = false;    // the output's current line is a list item
    bool line_start_ = true;       // nothing but white space since the last line break
};

}  // namespace

std::optional<unsigned> item_number(std::string_view word) {
    if (!word.empty() && word.size() <= 2 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned v = 0;
        for (char c : word) v = v * 10 + static_cast<unsigned>(c - '0');
        return v == 0 ? std::nullopt : std::optional<unsigned>(v);
    }
    for (std::size_t i = 0; i < CARDINALS.size(); ++i)
        if (uni::ascii_iequal(word, CARDINALS[i])) return static_cast<unsigned>(i + 1);
    for (std::size_t i = 0; i < ORDINALS.size(); ++i)
        if (uni::ascii_iequal(word, ORDINALS[i])) return static_cast<unsigned>(i + 1);
    return std::nullopt;
}

std::optional<NumberAt> number_command(std::string_view text, std::size_t pos) {
    auto m = matches_at(text, pos, "number", true, false);
    if (!m.matched) return std::nullopt;
    const std::size_t j = skip_spaces(text, m.after);
    if (j == m.after || (j < text.size() && uni::is_line_break(decode_at(text, j).cp))) return std::nullopt;
    auto word = leading_word(text.substr(j));
    if (!word) return std::nullopt;
    // "one" to "twenty" or digits; the ordinals are no "number N".
    auto n = item_number(*word);
    if (!n || word_in(ORDINALS, *word)) return std::nullopt;
    return NumberAt{j + word->size(), *n};
}

std::optional<MisheardStart> misheard_list_start(std::string_view text, std::size_t pos,
                                                 const std::vector<Snippet>& snippets) {
    static constexpr std::array<std::pair<std::string_view, ListKind>, 3> MISHEARD = {{
        {"bulletet list", ListKind::Bulleted},
        {"bulletly list", ListKind::Bulleted},
        {"numberlist", ListKind::Numbered},
    }};
    for (const auto& [phrase, kind] : MISHEARD) {
        auto m = matches_at(text, pos, phrase, true, true);
        if (!m.matched || is_snippet_trigger(phrase, snippets)) continue;
        if (!count_next_items(text.substr(m.after), snippets, 1, false)) return std::nullopt;
        return MisheardStart{m.after, kind};
    }
    return std::nullopt;
}

bool count_next_items(std::string_view text, const std::vector<Snippet>& snippets, std::size_t how_many,
                      bool line_break_stops) {
    if (how_many == 0) return true;
    if (is_snippet_trigger("next item", snippets)) return false;
    std::size_t words = 0, found = 0;
    bool after_break = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto d = decode_at(text, pos);
        if (uni::is_line_break(d.cp)) {
            if (line_break_stops || after_break) return false;
            after_break = true;
            pos += d.len;
            continue;
        }
        if (!is_space_or_tab(d.cp)) after_break = false;
        if ((d.cp == '.' || d.cp == '!' || d.cp == '?') && pos + 1 < text.size() &&
            utf8::is_white(decode_at(text, pos + 1).cp))
            return false;
        if (uni::is_word_char(d.cp) && word_start(text, pos)) {
            auto m = matches_at(text, pos, "next item", true, true);
            if (m.matched) {
                std::string_view next = next_word(text, m.after);
                if (words > 6 || next.empty() || cancels(Command::NextItem, next) ||
                    !has_item_content(text.substr(m.after), snippets))
                    return false;
                if (++found == how_many) return true;
                words = 0;
                pos = m.after;
                continue;
            }
            auto word = leading_word(text.substr(pos));
            ++words;
            pos += word->size();
            continue;
        }
        pos += d.len;
    }
    return false;
}

bool has_item_content(std::string_view text, const std::vector<Snippet>& snippets) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto d = decode_at(text, pos);
        if (!(is_space_or_tab(d.cp) || is_item_mark(d.cp))) break;
        pos += d.len;
    }
    if (pos >= text.size() || uni::is_line_break(decode_at(text, pos).cp)) return false;
    return !list_command_at(text, pos, command_table(snippets), snippets);
}

bool first_line_has_next_item(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        auto d = decode_at(text, end);
        if (uni::is_line_break(d.cp)) break;
        end += d.len;
    }
    return find_phrase(text.substr(0, end), "next item").has_value();
}

std::optional<std::string> list_item_text(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0) {
        auto d = decode_before(text, start);
        if (uni::is_line_break(d.cp)) break;
        start -= d.len;
    }
    std::string_view line = text.substr(start);
    std::size_t body;
    if (line.starts_with("- ")) {
        body = 2;
    } else {
        std::size_t k = 0;
        while (k < line.size() && uni::is_ascii_digit(static_cast<unsigned char>(line[k]))) ++k;
        if (k == 0 || line.substr(k, 2) != ". ") return std::nullopt;
        body = k + 2;
    }
    std::string item(line.substr(body));
    trim_trailing(item, [](char32_t c) { return is_space_or_tab(c) || is_item_mark(c); });
    return item;
}

std::optional<std::size_t> ends_with_list_and(std::string_view text) {
    std::string_view t = text;
    while (!t.empty() && is_space_or_tab(decode_before(t, t.size()).cp)) t.remove_suffix(decode_before(t, t.size()).len);
    if (t.size() < 4 || !uni::ascii_iequal(t.substr(t.size() - 3), "and")) return std::nullopt;
    const std::size_t at = t.size() - 3;
    std::size_t j = at;
    while (j > 0 && is_space_or_tab(decode_before(t, j).cp)) j -= decode_before(t, j).len;
    if (j == at) return std::nullopt;
    auto item = list_item_text(t);
    // The "." of an item's "1. " marker is no mark of the item's text.
    if (item && *item == t.substr(at)) return std::nullopt;
    if (j > 0 && is_item_mark(decode_before(t, j).cp)) return at;
    if (item && utf8::count_chars(*item) > 3) return at;
    return std::nullopt;
}

std::optional<ItemMarker> item_marker_at(std::string_view text, std::size_t pos) {
    auto word = leading_word(text.substr(pos));
    if (!word) return std::nullopt;
    const std::size_t end = pos + word->size();
    // The mark after the word is the cheap test; most words fail it.
    if (end >= text.size() || (text[end] != ',' && text[end] != ':' && text[end] != ';')) return std::nullopt;
    auto value = item_number(*word);
    if (!value) return std::nullopt;
    std::size_t j = end;
    while (j < text.size()) {
        auto d = decode_at(text, j);
        if (!(is_space_or_tab(d.cp) || is_item_mark(d.cp))) break;
        j += d.len;
    }
    if (auto next = leading_word(text.substr(j)); next && item_number(*next)) return std::nullopt;
    return ItemMarker{*value, end};
}

std::vector<std::string> lead_in_phrases() {
    std::vector<std::string> out;
    out.reserve(LEAD_IN_OPENINGS.size() * LEAD_IN_VERBS.size());
    for (auto opening : LEAD_IN_OPENINGS)
        for (auto verb : LEAD_IN_VERBS) out.push_back(std::string(opening) + " " + std::string(verb));
    return out;
}

std::optional<DetectedList> format_detected_list(std::string_view text, std::size_t pos, std::string_view written) {
    SecondMarkerLook look;
    return detect_list(text, pos, written, last_sentence_start(written), look);
}

namespace {

std::optional<DetectedList> detect_list(std::string_view text, std::size_t pos, std::string_view written,
                                        std::size_t start, SecondMarkerLook& look) {
    auto marker = item_marker_at(text, pos);
    if (!marker || marker->value != 1) return std::nullopt;

    std::string_view before = written;
    while (!before.empty() && is_space_or_tab(decode_before(before, before.size()).cp))
        before.remove_suffix(decode_before(before, before.size()).len);
    const bool colon = !before.empty() && before.back() == ':';

    std::string_view lead = before.size() > start ? before.substr(start) : std::string_view{};
    while (!lead.empty()) {
        auto d = decode_before(lead, lead.size());
        if (!(is_space_or_tab(d.cp) || d.cp == '!' || d.cp == ',' || d.cp == '.' || d.cp == ':' || d.cp == ';' ||
              d.cp == '?'))
            break;
        lead.remove_suffix(d.len);
    }

    static const std::vector<std::string> phrases = all_lead_in_phrases();
    bool lead_in = false;
    if (colon) {
        lead_in = holds_lead_in(lead);
    } else {
        for (const auto& p : phrases) lead_in = lead_in || ends_with_phrase(lead, p);
    }
    if (!lead_in || !second_marker_follows(text, marker->end, look)) return std::nullopt;

    DetectedList out;
    out.keep = start;
    out.written = colon ? std::string(before.substr(std::min(start, before.size()))) : std::string(lead) + ":";
    out.resume = skip_after_command(text, marker->end);
    return out;
}

}  // namespace

std::string apply_list_commands(std::string_view text, const std::vector<Snippet>& snippets, uint32_t flags) {
    return ListWriter(text, snippets, flags).run();
}

}  // namespace zelmapp::transforms
