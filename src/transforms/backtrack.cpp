// Backtrack: a spoken trigger phrase ("scratch that", "no wait") takes back
// what was just said. The stage works in passes: each finds the first valid
// trigger occurrence in the current text, decides how much of the words
// before it to remove, splices in what follows, fixes the letter case at the
// seam, and starts again from the beginning of the new text.
//
// Each pass costs what lies around its take-back, not the whole text: a
// take-back reads back only the last words of the clause before it, the
// clause ends further off are indexed once and kept through the passes,
// and a pass looks again only at what a take-back could have changed (see
// Search).
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "transforms/clause.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

using utf8::decode_at;
using utf8::decode_before;

constexpr uint32_t MAX_TAKE_BACKS = 64;
constexpr std::size_t LOOK_BACK_WORDS = 6;

// A fixed list of words, with the bytes they start with: most words asked
// about start with none of them.
template <std::size_t N>
struct WordList {
    std::array<std::string_view, N> words;
    std::array<bool, 256> starts{};
    constexpr WordList(const std::array<std::string_view, N>& list) : words(list) {
        for (std::string_view w : list) starts[static_cast<unsigned char>(w[0])] = true;
    }
};

template <std::size_t N>
bool listed(const WordList<N>& list, std::string_view word) {
    if (word.empty() || !list.starts[static_cast<unsigned char>(word[0])]) return false;
    return std::find(list.words.begin(), list.words.end(), word) != list.words.end();
}

constexpr WordList<32> PRONOUNS{{
    "i",     "i'll",    "i'm",     "i'd",    "i've",   "we",   "we'll", "we're", "we'd",    "we've",  "you",
    "you'll", "you're", "you'd",   "you've", "he",     "he'll", "he's", "he'd",  "she",     "she'll", "she's",
    "she'd", "they",    "they'll", "they're", "they'd", "they've", "it", "it's",  "it'll",   "let's"}};
constexpr WordList<5> RESTART_ONLY{{"and", "but", "or", "so", "then"}};
constexpr WordList<14> LINKING{
    {"is", "was", "are", "were", "be", "been", "has", "have", "had", "with", "it's", "that's", "here's", "there's"}};
constexpr WordList<12> JOINERS_AFTER_COMMA{
    {"so", "or", "and", "but", "yet", "when", "which", "since", "while", "though", "because", "although"}};
constexpr WordList<24> JOINERS_AFTER_SPACE{{"so",     "or",    "at",    "in",     "on",     "to",
                                            "and",    "but",   "yet",   "for",    "when",   "from",
                                            "till",   "with",  "which", "since",  "while",  "until",
                                            "after",  "though", "during", "before", "because", "although"}};
constexpr WordList<6> NOUN_FOLLOWERS{{"list", "lists", "time", "times", "staff", "policy"}};

bool is_pronoun(std::string_view w) { return listed(PRONOUNS, w); }
bool is_restart_word(std::string_view w) { return is_pronoun(w) || listed(RESTART_ONLY, w); }

bool has_clause_mark(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        if (is_clause_mark(d.cp)) return true;
        i += d.len;
    }
    return false;
}

// "!" or "?", or "." without "..": dots written as an ellipsis end nothing.
bool has_sentence_end(std::string_view s) {
    bool dot = false, dots = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '!' || s[i] == '?') return true;
        if (s[i] != '.') continue;
        dot = true;
        dots = dots || (i + 1 < s.size() && s[i + 1] == '.');
    }
    return dot && !dots;
}

bool ends_sentence(std::string_view s) {
    return !s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?');
}

bool is_skippable(char32_t c) {
    return utf8::is_white(c) || uni::is_ascii_punct(c) || c == 0x2013 || c == 0x2014 || c == 0x2026;
}

bool letters_only(std::string_view w) {
    if (w.empty()) return false;
    for (std::size_t i = 0; i < w.size();) {
        auto d = decode_at(w, i);
        if (!uni::is_alpha(d.cp)) return false;
        i += d.len;
    }
    return true;
}

bool holds_word_char(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        if (uni::is_word_char(d.cp)) return true;
        i += d.len;
    }
    return false;
}

// The white-space-separated piece that starts at or after `from`.
std::string_view piece_from(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        auto d = decode_at(text, i);
        if (!utf8::is_white(d.cp)) break;
        i += d.len;
    }
    std::size_t j = i;
    while (j < text.size()) {
        auto d = decode_at(text, j);
        if (utf8::is_white(d.cp)) break;
        j += d.len;
    }
    return text.substr(i, j - i);
}

// The white-space-separated piece that ends at or before `to`.
std::string_view piece_before(std::string_view text, std::size_t to) {
    std::size_t j = to;
    while (j > 0) {
        auto d = decode_before(text, j);
        if (!utf8::is_white(d.cp)) break;
        j -= d.len;
    }
    std::size_t i = j;
    while (i > 0) {
        auto d = decode_before(text, i);
        if (utf8::is_white(d.cp)) break;
        i -= d.len;
    }
    return text.substr(i, j - i);
}

// The runs of non-white-space characters that end with a clause mark, in the
// order of the text: where clauses end (clause_start) and which word pieces
// end with a mark (the words after a "no wait"). Filled lazily from the
// start as far as a question needs, and kept through the take-backs: a
// change re-reads only the runs it touched and shifts the ones after it.
// On text that is not well-formed UTF-8 the walks forward and back can read
// different characters, so there every answer comes from the walks
// themselves.
class MarkIndex {
public:
    explicit MarkIndex(std::string_view text) : text_(text), exact_(utf8::valid(text)) {}

    bool exact() const { return exact_; }

    // What clause_start(text, pos) answers.
    std::optional<std::size_t> clause_start_at(std::size_t pos) {
        if (!exact_) return clause_start(text_, pos);
        if (pos == 0) return std::nullopt;
        scan_to(pos);
        // The last run ending a clause by `pos`.
        auto it = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& r) { return r.end <= pos; });
        while (it != runs_.begin()) {
            --it;
            if (!it->ends_clause) continue;
            std::size_t at = it->end;
            while (at < pos) {
                auto w = decode_at(text_, at);
                if (!utf8::is_white(w.cp)) break;
                at += w.len;
            }
            return at;
        }
        return std::nullopt;
    }

    // The last `count` word pieces of the clause that ends at `end` (what
    // last_word_pieces gives from the clause's start), and where the clause
    // starts when that lies among them. Only those pieces are read back for
    // a mark, so the common question, the clause's last words, costs what
    // they do and never makes the index read up to `end`; a start further
    // back is left to clause_start_at, for the rules that need it.
    struct ClauseTail {
        std::vector<WordPiece> pieces;
        std::optional<std::size_t> start;
        bool start_known = true;
    };
    ClauseTail clause_tail(std::size_t end, std::size_t count) {
        if (!exact_ || end == 0) {
            const auto start = clause_start_at(end);
            return ClauseTail{last_word_pieces(text_, start.value_or(0), end, count), start};
        }
        // Well-formed text reads the same backwards, so one walk back over
        // its runs finds the pieces and the mark that ends a clause before
        // them, and stops at that mark: only the last character of a run
        // can be one, as only there white space or the end follows.
        ClauseTail tail;
        tail.pieces.reserve(count);
        std::size_t i = end;
        while (tail.pieces.size() < count) {
            while (i > 0) {
                auto d = decode_before(text_, i);
                if (!utf8::is_white(d.cp)) break;
                i -= d.len;
            }
            if (i == 0) break;
            const std::size_t run_end = i;
            const auto last = decode_before(text_, i);
            if (auto at = clause_after_mark(text_, run_end, last.cp, last.len, end)) {
                tail.start = at;
                break;
            }
            bool word = false;
            while (i > 0) {
                const auto byte = static_cast<unsigned char>(text_[i - 1]);
                if (byte < 0x80) {
                    if (utf8::is_white(byte)) break;
                    word = word || uni::is_word_char(byte);
                    --i;
                    continue;
                }
                auto d = decode_before(text_, i);
                if (utf8::is_white(d.cp)) break;
                word = word || uni::is_word_char(d.cp);
                i -= d.len;
            }
            if (word) tail.pieces.push_back(WordPiece{i, text_.substr(i, run_end - i)});
        }
        std::reverse(tail.pieces.begin(), tail.pieces.end());
        // With no mark among them, the start is known when they reach back
        // to the text's start.
        tail.start_known =
            tail.start || tail.pieces.size() < count || (!tail.pieces.empty() && tail.pieces.front().offset == 0);
        return tail;
    }

    // The end of the first word piece that starts at or after `from`, a
    // position where a run starts or white space stands, and ends with a
    // clause mark; the end of the text when none does.
    std::size_t mark_piece_end_from(std::size_t from) {
        if (!exact_) {
            for (std::size_t i = from; auto piece = next_word_piece(text_, i, text_.size());)
                if (is_clause_mark(decode_before(piece->text, piece->text.size()).cp)) return i;
            return text_.size();
        }
        scan_to(from);
        auto it = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& r) { return r.start < from; });
        for (;;) {
            for (; it != runs_.end(); ++it)
                if (it->word) return it->end;
            if (built_ >= text_.size()) return text_.size();
            const std::size_t have = runs_.size();
            scan_to(built_ + READ_AHEAD);
            it = runs_.begin() + static_cast<std::ptrdiff_t>(have);
        }
    }

    // The start of the last word piece ending with a clause mark that ends
    // before `pos`, if any was indexed.
    std::optional<std::size_t> last_mark_piece_before(std::size_t pos) {
        scan_to(pos);
        auto it = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& r) { return r.end < pos; });
        while (it != runs_.begin()) {
            --it;
            if (it->word) return it->start;
        }
        return std::nullopt;
    }

    // Where the run holding the byte before `pos` starts (or `pos` when
    // white space or the start of the text stands before it).
    static std::size_t run_start_before(std::string_view text, std::size_t pos) {
        while (pos > 0) {
            auto d = decode_before(text, pos);
            if (utf8::is_white(d.cp)) break;
            pos -= d.len;
        }
        return pos;
    }

    // Where the run holding `pos` ends (or `pos` at white space or the end).
    static std::size_t run_end_from(std::string_view text, std::size_t pos) {
        while (pos < text.size()) {
            auto d = decode_at(text, pos);
            if (utf8::is_white(d.cp)) break;
            pos += d.len;
        }
        return pos;
    }

    // The bytes [start, old_end) of the old text became `new_len` bytes of
    // `text`; `old_run_end` is run_end_from(old text, old_end).
    void replaced(std::string_view text, std::size_t start, std::size_t old_end, std::size_t new_len,
                  std::size_t old_run_end) {
        text_ = text;
        if (!exact_) return;
        const std::size_t safe = run_start_before(text, start);
        auto keep = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& r) { return r.end < safe; });
        if (built_ <= safe) return;
        if (built_ < old_run_end) {
            runs_.erase(keep, runs_.end());
            built_ = safe;
            return;
        }
        // The runs after the change are as they were, only moved.
        auto after = std::partition_point(keep, runs_.end(), [&](const Run& r) { return r.start <= old_run_end; });
        std::vector<Run> tail(after, runs_.end());
        runs_.erase(keep, runs_.end());
        const std::size_t new_run_end = old_run_end - old_end + start + new_len;
        for (auto& r : tail) {
            r.start = r.start - old_end + start + new_len;
            r.end = r.end - old_end + start + new_len;
        }
        const std::size_t old_built = built_;
        built_ = safe;
        scan_to(new_run_end);
        runs_.insert(runs_.end(), tail.begin(), tail.end());
        built_ = old_built - old_end + start + new_len;
    }

private:
    struct Run {
        std::size_t start = 0, end = 0;
        bool word = false;         // holds a word character: a word piece
        bool ends_clause = false;  // its mark ends a clause (a "." after an honorific does not)
    };

    // Reads every run that starts before `pos`. Only the runs that end
    // with a clause mark are kept, so the walk looks for the bytes a mark
    // can end with and delimits a run only around one that a space or the
    // end of the text follows: a table look-up a byte, so what the index
    // costs hardly depends on how far the take-backs make it read. The
    // text is well-formed here, so the characters around a mark can be
    // read back from it.
    void scan_to(std::size_t pos) {
        const std::size_t size = text_.size();
        if (pos <= built_) return;
        if (pos >= size) {
            pos = size;
        } else {
            while (pos < size && utf8_continuation(text_[pos])) ++pos;
            if (pos < size && !utf8::is_white(decode_before(text_, pos).cp)) pos = run_end_from(text_, pos);
        }
        for (std::size_t j = built_; j < pos; ++j) {
            const auto byte = static_cast<unsigned char>(text_[j]);
            if (!MARK_END[byte]) continue;
            std::size_t mark = j;
            char32_t cp = byte;
            if (byte >= 0x80) {
                if (j < built_ + 2 || static_cast<unsigned char>(text_[j - 2]) != 0xE2 ||
                    static_cast<unsigned char>(text_[j - 1]) != 0x80)
                    continue;
                mark = j - 2;
                cp = 0x2000 + (byte - 0x80);
            }
            const std::size_t end = j + 1;
            if (end < size && !utf8::is_white(decode_at(text_, end).cp)) continue;
            const std::size_t start = run_start_before(text_, mark);
            runs_.push_back(Run{start, end, holds_word_char(text_.substr(start, end - start)),
                                !(cp == '.' && ends_with_honorific(text_, mark))});
        }
        built_ = pos;
    }

    static bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

    // The bytes a clause mark can end with: the ASCII marks, and the last
    // byte of the en dash, the em dash and the ellipsis character.
    static constexpr std::array<bool, 256> MARK_END = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : std::string_view("!,-.:;?")) t[c] = true;
        t[0x93] = t[0x94] = t[0xA6] = true;
        return t;
    }();

    std::string_view text_;
    bool exact_;
    std::vector<Run> runs_;
    std::size_t built_ = 0;  // every run that starts before it is read; never inside a run
    // How much further a question that runs past the index reads at a time.
    static constexpr std::size_t READ_AHEAD = 256;
};

// The last `count` normalised words of the clause that ends at `pos`.
std::vector<std::string> last_words_before(std::string_view text, std::size_t pos, std::size_t count,
                                           MarkIndex& marks) {
    std::vector<std::string> out;
    for (const auto& piece : marks.clause_tail(trim_clause_end(text, pos), count).pieces)
        out.push_back(compare_form(piece.text));
    return out;
}

// "no" and "wait" with white space only between them.
bool is_plain_no_wait(std::string_view m) {
    if (m.size() < 7 || !uni::ascii_iequal(m.substr(0, 2), "no") || !uni::ascii_iequal(m.substr(m.size() - 4), "wait"))
        return false;
    std::string_view gap = m.substr(2, m.size() - 6);
    return !gap.empty() && utf8::trim(gap).empty();
}

// The words after the trigger repeat the end of what came before it. The
// words after run from the trigger to the first piece that ends with a mark;
// only the first of them and the last six can match the six words before,
// so the ones between are never read.
bool repeats_before(std::string_view text, std::size_t t0, std::size_t t1, MarkIndex& marks) {
    const auto before = last_words_before(text, t0, LOOK_BACK_WORDS, marks);
    std::size_t i = t1;
    const auto first = next_word_piece(text, i, text.size());
    if (!first) return false;
    const std::string head = compare_form(first->text);
    if (std::find(before.begin(), before.end(), head) != before.end()) return true;
    if (is_clause_mark(decode_before(first->text, first->text.size()).cp)) return false;
    // `i` is where the first piece ends: white space or the end of the text.
    const std::size_t end = marks.mark_piece_end_from(i);
    std::vector<std::string> tail;
    for (const auto& piece : last_word_pieces(text, i, end, LOOK_BACK_WORDS)) tail.push_back(compare_form(piece.text));
    for (std::size_t len = 1; len <= tail.size() && len <= before.size(); ++len)
        if (std::equal(tail.end() - static_cast<std::ptrdiff_t>(len), tail.end(),
                       before.end() - static_cast<std::ptrdiff_t>(len)))
            return true;
    return false;
}

// Whether a "no wait" match is a take-back rather than ordinary speech
// ("there is no wait at the clinic", "the no wait list").
bool no_wait_is_trigger(std::string_view text, std::size_t t0, std::size_t t1, MarkIndex& marks) {
    if (!is_plain_no_wait(text.substr(t0, t1 - t0))) return true;
    std::string_view prev = piece_before(text, t0);
    const bool linked = !prev.empty() && !is_clause_mark(decode_before(prev, prev.size()).cp) &&
                        listed(LINKING, compare_form(prev));
    if (t1 >= text.size()) return true;
    const char32_t next = decode_at(text, t1).cp;
    if (next == '.' || next == '!' || next == '?') return !linked || text.substr(t1, 2) == "..";
    if (next == ',') return !(linked && listed(JOINERS_AFTER_COMMA, compare_form(piece_from(text, t1 + 1))));
    if (next == '-' || next == ':' || next == ';' || next == 0x2013 || next == 0x2014 || next == 0x2026) return true;
    const std::string word = compare_form(piece_from(text, t1));
    if (listed(NOUN_FOLLOWERS, word)) return false;
    if (listed(JOINERS_AFTER_SPACE, word)) return !linked && repeats_before(text, t0, t1, marks);
    if (!linked) return true;
    if (!is_pronoun(word)) return true;
    const auto before = last_words_before(text, t0, LOOK_BACK_WORDS, marks);
    return std::find(before.rbegin(), before.rend(), word) != before.rend();
}

struct Occurrence {
    std::size_t t0 = 0;
    std::size_t t1 = 0;
};

// A take-back's change: the bytes [start, end) become `text`. Everything
// before `start` stays as it was.
struct Splice {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// What a take-back needs of a trigger list, worked out once per list and
// thread: the pipeline passes the same list on every call, and working it
// out anew was most of what a call on a short text cost.
struct TriggerTable {
    std::vector<std::string> triggers;
    std::vector<char> first;  // the byte each trigger can start with, ASCII case folded; 0 for a blank one
    std::vector<SplitPhrase> split;  // views of `triggers`
    std::size_t window_runs = 0;
    // For each trigger the bytes, ASCII case folded, that phrase_at's first
    // look lets through: its first and the first past its leading spaces,
    // tabs and commas (the same byte twice when it has none past them).
    std::vector<std::array<char, 2>> lead;
    // The second byte, ASCII case folded, that the first word of each
    // trigger's split phrase needs; 0 when that word has one byte.
    std::vector<char> second;
    std::vector<char> blank;  // nothing but white space
    // Whether any trigger is tried where this byte, ASCII case folded,
    // starts: by the search's walk, and by phrase_at's first look.
    std::array<bool, 256> walk_tries{};
    std::array<bool, 256> lead_tries{};

    static const TriggerTable& of(const std::vector<std::string>& triggers) {
        thread_local std::optional<TriggerTable> last;
        if (!last || last->triggers != triggers) {
            last.emplace();
            last->triggers = triggers;
            last->first.assign(triggers.size(), 0);
            last->split.reserve(triggers.size());
            for (const std::string& t : last->triggers) {
                const std::size_t k = last->split.size();
                const bool blank = utf8::trim(t).empty();
                if (!blank) last->first[k] = uni::ascii_lower(t[0]);
                last->blank.push_back(blank);
                if (!blank && (t[0] == ' ' || t[0] == '\t' || t[0] == ',')) last->walk_tries.fill(true);
                last->walk_tries[static_cast<unsigned char>(last->first[k])] |= !blank;
                const std::size_t past = t.find_first_not_of(" \t,");
                const char a = uni::ascii_lower(t[0]);
                const char b = past == std::string::npos ? a : uni::ascii_lower(t[past]);
                last->lead.push_back({a, b});
                if (!t.empty()) {
                    last->lead_tries[static_cast<unsigned char>(a)] = true;
                    last->lead_tries[static_cast<unsigned char>(b)] = true;
                }
                last->split.push_back(split_phrase(t));
                const SplitPhrase& split = last->split.back();
                const std::string_view head = split.words.size() < 2 ? split.text : split.words[0];
                last->second.push_back(head.size() < 2 ? 0 : uni::ascii_lower(head[1]));
                // A match covers at most two runs a word but the first (a
                // comma may stand alone before a word), so one that starts
                // further back than that before the change reads none of it.
                // What a skipped "no wait" reads after its match is left to
                // the recheck, which tests again every one whose words after
                // may reach the change; one more run is kept for good measure.
                std::size_t words = 1;
                for (std::size_t at = 0; at < t.size();) {
                    auto d = decode_at(t, at);
                    words += utf8::is_white(d.cp) || d.cp == ',';
                    at += d.len;
                }
                last->window_runs = std::max(last->window_runs, 2 * words - 1);
            }
        }
        return *last;
    }

    // Whether phrase_at(text, pos, t) finds a trigger t, blank ones with
    // `with_blank` only.
    bool any_at(std::string_view text, std::size_t pos, bool with_blank) const {
        if (pos >= text.size()) return false;
        const char at = uni::ascii_lower(text[pos]);
        if (!lead_tries[static_cast<unsigned char>(at)]) return false;
        for (std::size_t i = 0; i < triggers.size(); ++i) {
            if (triggers[i].empty() || (blank[i] && !with_blank)) continue;
            if (at != lead[i][0] && at != lead[i][1]) continue;
            // phrase_at matches the first word byte for byte: a second byte
            // that differs, or is missing, fails it unread.
            if (second[i] != 0 && (pos + 1 >= text.size() || uni::ascii_lower(text[pos + 1]) != second[i])) continue;
            if (phrase_at(text, pos, split[i])) return true;
        }
        return false;
    }
};

// The search for each pass's occurrence. The first pass reads the text from
// its start. After a take-back the text before the change is as it was, and
// no valid occurrence started there, so the next pass reads again only from
// a few runs before the change (where an occurrence can run into the changed
// text) and tests again the "no wait"s it skipped further back whose words
// after may reach the change.
class Search {
public:
    explicit Search(const TriggerTable& table)
        : triggers_(table.triggers), table_(table), first_(table_.first.data()) {}

    // The valid occurrence that starts first; the earlier trigger wins a
    // tie. One walk tries every trigger at each word start. An invalid
    // occurrence is skipped as a whole, as a search that continues after it.
    std::optional<Occurrence> next(std::string_view text, MarkIndex& marks) {
        for (std::size_t k = recheck_; k < skipped_.size(); ++k)
            if (no_wait_is_trigger(text, skipped_[k].t0, skipped_[k].t1, marks))
                return Occurrence{skipped_[k].t0, skipped_[k].t1};
        recheck_ = skipped_.size();
        resume_.assign(triggers_.size(), 0);
        std::size_t* const resume = resume_.data();
        bool prev_word = from_ > 0 && uni::is_word_char(decode_before(text, from_).cp);
        for (std::size_t pos = from_; pos < text.size();) {
            auto d = decode_at(text, pos);
            if (!prev_word && table_.walk_tries[static_cast<unsigned char>(uni::ascii_lower(text[pos]))]) {
                const char here = uni::ascii_lower(text[pos]);
                for (std::size_t i = 0; i < triggers_.size(); ++i) {
                    if (pos < resume[i] || first_[i] == 0) continue;
                    if (here != first_[i] && triggers_[i][0] != ' ' && triggers_[i][0] != '\t' &&
                        triggers_[i][0] != ',')
                        continue;
                    auto end = phrase_at(text, pos, table_.split[i]);
                    if (!end) continue;
                    if (no_wait_is_trigger(text, pos, *end, marks)) {
                        from_ = pos;
                        return Occurrence{pos, *end};
                    }
                    skipped_.push_back(Skipped{pos, *end});
                    resume[i] = *end;
                }
            }
            prev_word = uni::is_word_char(d.cp);
            pos += d.len;
        }
        from_ = text.size();
        recheck_ = skipped_.size();
        return std::nullopt;
    }

    // The text changed from `start` on.
    void changed(std::string_view text, std::size_t start, MarkIndex& marks) {
        std::size_t window = 0;
        if (marks.exact()) {
            window = MarkIndex::run_start_before(text, start);
            for (std::size_t runs = 0; runs < table_.window_runs && window > 0; ++runs) {
                while (window > 0) {
                    const auto d = decode_before(text, window);
                    if (!utf8::is_white(d.cp)) break;
                    window -= d.len;
                }
                window = MarkIndex::run_start_before(text, window);
            }
        }
        while (!skipped_.empty() && skipped_.back().t0 >= window) skipped_.pop_back();
        from_ = window;
        recheck_ = skipped_.size();
        if (skipped_.empty()) return;
        // A skipped "no wait" reads the words after it up to the first piece
        // that ends with a mark; one that has such a piece before the change
        // reads nothing the change touched.
        const auto mark = marks.last_mark_piece_before(MarkIndex::run_start_before(text, start));
        while (recheck_ > 0 && (!mark || skipped_[recheck_ - 1].t1 >= *mark)) --recheck_;
    }

private:
    struct Skipped {
        std::size_t t0 = 0, t1 = 0;
    };

    const std::vector<std::string>& triggers_;
    const TriggerTable& table_;
    const char* const first_;  // the table's: the walk reads it at every word start
    std::vector<std::size_t> resume_;  // a walk's: where each trigger may match again
    std::vector<Skipped> skipped_;  // the invalid occurrences before from_, in order
    std::size_t recheck_ = 0;       // the first of them to test again
    std::size_t from_ = 0;
};

// One take-back at [t0, t1): everything that decides the cut.
class TakeBack {
public:
    TakeBack(std::string_view text, Occurrence occ, const TriggerTable& triggers, MarkIndex& marks)
        : text_(text), t0_(occ.t0), t1_(occ.t1), triggers_(triggers), marks_(marks) {
        c_ = t1_;
        while (c_ < text_.size()) {
            auto d = decode_at(text_, c_);
            if (!is_skippable(d.cp)) break;
            c_ += d.len;
        }
        p_ = trim_clause_end(text_, t0_);
        gap_before_ = text_.substr(p_, t0_ - p_);
        gap_after_ = text_.substr(t1_, c_ - t1_);
        before_end_ = has_sentence_end(gap_before_);
        after_mark_ = has_clause_mark(gap_after_) || c_ == text_.size();
        has_continuation_ = holds_word_char(text_.substr(c_)) && !trigger_at(c_);
        bare_end_ = has_continuation_ && !has_clause_mark(gap_before_) && has_sentence_end(gap_after_);
        if (has_continuation_) {
            // Every rule reads the look-back window of the clause's last
            // words and the one before it, and whether the clause holds
            // more; those seven stand for the whole clause.
            auto tail = marks.clause_tail(p_, LOOK_BACK_WORDS + 1);
            w_ = std::move(tail.pieces);
            s_ = tail.start;
            s_known_ = tail.start_known;
            k_ = clause_words_until(text_, c_, text_.size(), [&](std::string_view range, std::size_t i) {
                return triggers_.any_at(range, i, true);
            });
            wn_.of(w_);
            kn_.of(k_);
        }
    }

    Splice run() {
        std::size_t cut;
        if ((before_end_ && !after_mark_) || bare_end_) {
            cut = t0_;
        } else if (has_continuation_) {
            if (auto corrected = number_correction()) return *corrected;
            cut = anchor_cut();
        } else {
            const auto start = clause_start();
            cut = start ? *start : (after_mark_ && before_end_ ? 0 : t0_);
        }
        return splice(cut, continuation_casing(cut));
    }

private:
    // Where the clause before the trigger starts, if a mark ends one.
    std::optional<std::size_t> clause_start() {
        if (!s_known_) s_ = marks_.clause_start_at(p_), s_known_ = true;
        return s_;
    }

    bool trigger_at(std::size_t pos) const {
        return triggers_.any_at(text_, pos, false);
    }

    bool number(std::size_t i) const { return is_number_token(wn_[i]); }

    // Whether the continuation starts with a number; both rules ask.
    bool k1_number() const {
        if (!k1_number_) k1_number_ = is_number_token(kn_[0]);
        return *k1_number_;
    }

    // Where the last word character of the last continuation word ends.
    std::size_t continuation_words_end() const {
        const WordPiece& last = k_.back();
        std::size_t j = last.text.size();
        while (j > 0) {
            auto d = decode_before(last.text, j);
            if (uni::is_word_char(d.cp)) break;
            j -= d.len;
        }
        return last.offset + j;
    }

    // The continuation replaces numbers in place when the speaker corrected
    // only a number: "call me at 5 pm scratch that 6".
    std::optional<Splice> number_correction() const {
        const std::size_t n = w_.size(), m = k_.size();
        if (n == 0 || m == 0 || !k1_number()) return std::nullopt;
        const WordPiece& last = k_.back();
        const bool final = is_clause_mark(decode_before(last.text, last.text.size()).cp) ||
                           utf8::trim(text_.substr(last.offset + last.text.size())).empty();
        if (!final) return std::nullopt;
        const std::size_t window_end = n > LOOK_BACK_WORDS ? n - LOOK_BACK_WORDS : 0;

        std::optional<std::size_t> span;  // first replaced clause word
        std::size_t rest = n;             // first kept clause word
        if (m == 1) {
            // The nearest number of the look-back window before the last
            // word, when only letters follow it: "5 pm", "3 big apples".
            if (!number(n - 1)) {
                for (std::size_t i = n - 1; i-- > window_end;) {
                    if (!number(i)) continue;
                    bool letters = true;
                    for (std::size_t k = i + 1; k < n && letters; ++k) letters = letters_only(wn_[k]);
                    if (letters) span = i, rest = i + 1;
                    break;
                }
            }
        } else {
            for (std::size_t i = n; i-- > window_end;) {
                if (!number(i) || i + m >= n) continue;
                bool same = true;
                for (std::size_t k = 1; k < m && same; ++k) same = kn_[k] == wn_[i + k];
                if (same) {
                    span = i, rest = i + m;
                    break;
                }
            }
            // A corrected range or pair at the end of the clause: numbers in
            // place of numbers, the other words the same ("5 to 7" → "6 to 8").
            if (!span && m <= LOOK_BACK_WORDS && n >= m) {
                const std::size_t i = n - m;
                bool same_shape = true;
                for (std::size_t k = 0; k < m && same_shape; ++k)
                    same_shape = is_number_token(kn_[k]) ? number(i + k) : kn_[k] == wn_[i + k];
                if (same_shape) span = i, rest = n;
            }
        }
        if (!span) return std::nullopt;

        const std::size_t words_end = continuation_words_end();
        std::string words(text_.substr(k_[0].offset, words_end - k_[0].offset));
        auto first = decode_at(w_[*span].text, 0);
        words = uni::is_upper(first.cp) ? capitalize_first_letter(words) : decapitalize_first_word(words);

        Splice out{w_[*span].offset, words_end, std::move(words)};
        if (rest < n) {
            out.text += ' ';
            out.text += utf8::trim_end(text_.substr(w_[rest].offset, p_ - w_[rest].offset));
        }
        return out;
    }

    std::size_t anchor_cut() {
        const std::size_t n = w_.size(), m = k_.size();
        if (n == 0 || m == 0) return t0_;
        const std::size_t window_end = n > LOOK_BACK_WORDS ? n - LOOK_BACK_WORDS : 0;
        const bool k1_number = this->k1_number();

        if (m >= 2 && k1_number && kn_[m - 1] == wn_[n - 1]) {
            if (number(n - 1)) return w_[n - 1].offset;
            for (std::size_t i = n - 1; i-- > window_end;)
                if (number(i)) return w_[i].offset;
        }

        const bool k1_pronoun = is_pronoun(kn_[0]);
        for (std::size_t j = 0; j < m; ++j) {
            if (j >= 1 && k1_pronoun) break;
            std::optional<std::size_t> a;
            for (std::size_t i = n; i-- > window_end;)
                if (wn_[i] == kn_[j]) {
                    a = i;
                    break;
                }
            if (!a) continue;
            if (j == 0) return w_[*a].offset;
            bool same = true;
            for (std::size_t k = 1; *a + k < n && same; ++k) same = j + k < m && kn_[j + k] == wn_[*a + k];
            if (!same) continue;
            if (*a == n - 1 && *a != 0) return w_[*a - 1].offset;
            return w_[*a].offset;
        }

        if (is_restart_word(kn_[0])) return t0_;
        // A new sentence after a finished one, with nothing to anchor to,
        // replaces that sentence rather than its last word.
        if (before_end_ && after_mark_) return clause_start().value_or(0);
        return w_[n - 1].offset;
    }

    // What fewer_word_pieces(text_, cut, p_, limit) answers. A cut at one
    // of the clause's last pieces has just the pieces after it before p_.
    bool fewer_pieces_from(std::size_t cut, std::size_t limit) const {
        for (std::size_t a = w_.size(); a-- > 0;)
            if (w_[a].offset == cut) return w_.size() - a < limit;
        return fewer_word_pieces(text_, cut, p_, limit);
    }

    // How the first word of the continuation is to be cased at the seam.
    enum class Casing { Keep, Upper, Lower };

    Casing continuation_casing(std::size_t cut) const {
        std::string_view prefix = utf8::trim_end(text_.substr(0, cut));
        bool upper = false, keep = true;
        if (!prefix.empty() && !ends_sentence(prefix)) {
            keep = !has_continuation_ || cut >= t0_ || fewer_pieces_from(cut, k_.size()) ||
                   !has_sentence_end(gap_after_);
        } else if (cut < c_) {
            std::string_view between = text_.substr(cut, c_ - cut);
            for (std::size_t i = 0; i < between.size();) {
                auto d = decode_at(between, i);
                if (uni::is_alpha(d.cp)) {
                    upper = uni::is_upper(d.cp);
                    break;
                }
                i += d.len;
            }
        }
        if (upper) return Casing::Upper;
        if (!keep) {
            std::string_view first = piece_from(text_, cut);
            bool any_upper = false;
            for (std::size_t i = 0; i < first.size() && !any_upper;) {
                auto d = decode_at(first, i);
                any_upper = uni::is_upper(d.cp);
                i += d.len;
            }
            if (!any_upper) return Casing::Lower;
        }
        return Casing::Keep;
    }

    // Appends the continuation's recased head to `out` and gives where the
    // untouched rest of the text starts. The casing looks at the leading run
    // of letters only, so only that run is recased and the rest of a long
    // text is neither copied nor moved twice.
    std::size_t append_continuation_head(std::string& out, Casing casing) const {
        std::string_view cont = text_.substr(c_);
        std::size_t head = 0;
        if (casing != Casing::Keep) {
            while (head < cont.size()) {
                auto d = decode_at(cont, head);
                if (!uni::is_alpha(d.cp)) break;
                head += d.len;
            }
            if (head == 0 && !cont.empty()) head = decode_at(cont, 0).len;
            const std::string_view word = cont.substr(0, head);
            out += casing == Casing::Upper ? capitalize_first_letter(word) : decapitalize_first_word(word);
        }
        return c_ + head;
    }

    Splice splice(std::size_t cut, Casing casing) const {
        const bool no_continuation = c_ >= text_.size();
        Splice out;
        if (!bare_end_ && !no_continuation) {
            out.start = cut;
            out.end = append_continuation_head(out.text, casing);
            return out;
        }
        // What is kept before the seam is a prefix of the text, shortened
        // by the white space and marks it ends with.
        std::string_view kept = utf8::trim_end(text_.substr(0, cut));
        if (!(cut < t0_ && !kept.empty() && kept.back() == ':')) {
            for (;;) {
                if (kept.empty()) break;
                auto d = decode_before(kept, kept.size());
                if (!(utf8::is_white(d.cp) || d.cp == ',' || d.cp == ':' || d.cp == ';' || d.cp == 0x2013 ||
                      d.cp == 0x2014 || d.cp == 0x2026))
                    break;
                kept.remove_suffix(d.len);
            }
            if (!kept.empty() && !ends_sentence(kept)) {
                auto at = gap_after_.find_first_of(".!?");
                if (at != std::string_view::npos) out.text.push_back(gap_after_[at]);
            }
        }
        out.start = kept.size();
        out.end = text_.size();
        if (!no_continuation) {
            out.text.push_back(' ');
            out.end = append_continuation_head(out.text, casing);
        }
        return out;
    }

    std::string_view text_;
    std::size_t t0_, t1_;
    const TriggerTable& triggers_;
    std::size_t c_ = 0, p_ = 0;
    std::string_view gap_before_, gap_after_;
    bool before_end_ = false, after_mark_ = false, has_continuation_ = false, bare_end_ = false;
    MarkIndex& marks_;
    std::optional<std::size_t> s_;
    bool s_known_ = false;
    std::vector<WordPiece> w_, k_;
    // The compare forms of w_ and k_: a rule reads few of them, most often
    // the continuation's first word and the clause's last words back to the
    // one it matches, so each is made when first read.
    class Forms {
    public:
        void of(const std::vector<WordPiece>& pieces) {
            pieces_ = &pieces;
            if (pieces.size() > SHORT) more_.resize(pieces.size() - SHORT);
        }
        // A piece holds a word character, so its form is hardly ever empty:
        // an empty one is taken as not made yet (and made again if it is).
        const std::string& operator[](std::size_t i) const {
            std::string& form = i < SHORT ? short_[i] : more_[i - SHORT];
            if (form.empty()) form = compare_form((*pieces_)[i].text);
            return form;
        }

    private:
        // The clause's look-back words and a continuation's few words fit
        // here; a longer continuation keeps the rest on the heap.
        static constexpr std::size_t SHORT = LOOK_BACK_WORDS + 1;
        const std::vector<WordPiece>* pieces_ = nullptr;
        mutable std::array<std::string, SHORT> short_;
        mutable std::vector<std::string> more_;
    };
    Forms wn_, kn_;
    mutable std::optional<bool> k1_number_;
};

// Writes a take-back's change into the text and gives the length it took
// there. A take-back shortens the text, and moving everything after it to
// close the gap would cost each take-back the rest of the text: instead
// the change keeps the length it replaces, the bytes it frees written as
// spaces beside a space it already has, where they only lengthen a run of
// white space. Every rule reads such a run as one space and the tidy at
// the end makes it one, so the outcome is the same. A change with no space
// to stand beside, or one longer than what it replaces, is spliced in.
std::size_t write_in_place(std::string& text, const Splice& change) {
    const std::size_t room = change.end - change.start;
    const std::string& with = change.text;
    if (with.size() <= room) {
        std::size_t at = with.find(' ');
        if (at == std::string::npos) {
            if (change.start > 0 && text[change.start - 1] == ' ') at = 0;
            else if (change.end < text.size() && text[change.end] == ' ') at = with.size();
        }
        if (at != std::string::npos) {
            const std::size_t pad = room - with.size();
            char* out = text.data() + change.start;
            std::copy(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(at), out);
            std::fill(out + at, out + at + pad, ' ');
            std::copy(with.begin() + static_cast<std::ptrdiff_t>(at), with.end(), out + at + pad);
            return room;
        }
    }
    text.replace(change.start, room, with);
    return with.size();
}

}  // namespace

std::vector<std::string> default_backtrack_triggers() {
    return {"scratch that", "delete that", "strike that", "ignore that", "no wait"};
}

BacktrackOutcome apply_backtrack(std::string_view text, const std::vector<std::string>& triggers) {
    std::string current(text);
    MarkIndex marks(current);
    const TriggerTable& table = TriggerTable::of(triggers);
    Search search(table);
    uint32_t applied = 0;
    while (applied < MAX_TAKE_BACKS) {
        auto occ = search.next(current, marks);
        if (!occ) break;
        Splice change = TakeBack(current, *occ, table, marks).run();
        const std::size_t old_run_end = MarkIndex::run_end_from(current, change.end);
        const std::size_t new_len = write_in_place(current, change);
        marks.replaced(current, change.start, change.end, new_len, old_run_end);
        search.changed(current, change.start, marks);
        ++applied;
    }
    return BacktrackOutcome{tidy_spacing(current), applied};
}

}  // namespace zelmapp::transforms
