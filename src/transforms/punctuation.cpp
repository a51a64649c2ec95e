// Punctuation removal, for targets that want none, and spoken punctuation:
// "comma", "question mark", "new paragraph" become the marks and breaks they
// name, except where the words are meant as words ("the period of", "a comma").
#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// ---- punctuation removal ----

bool is_removable_mark(char32_t c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }

// Closing quotes and brackets that may stand between a mark and the white space after it, as in
// (yes.) or "stop!", without turning the mark into one inside a word.
bool is_run_closer(char32_t c) {
    return c == '"' || c == '\'' || c == ')' || c == ']' || c == '}' || c == 0x2019 || c == 0x201D;
}

// The last white-space-separated word of `out`, as UTF-8.
std::string last_piece(std::u32string_view out) {
    // White space at the end is passed over first, so "see Dr " still yields "Dr"; text without
    // any word yields an empty string.
    std::size_t j = out.size();
    while (j > 0 && utf8::is_white(out[j - 1])) --j;
    std::size_t i = j;
    while (i > 0 && !utf8::is_white(out[i - 1])) --i;
    return utf8::from_u32(out.substr(i, j - i));
}

// ---- spoken punctuation ----

// Breaks are coded above the Unicode range, where no text character lies.
constexpr char32_t LINE_BREAK = 0x110000;
// Neither code may be written to the output, as it is no valid character; carry_out turns both
// into line feeds.
constexpr char32_t PARAGRAPH_BREAK = 0x110001;

// The phrase must be lower-case ASCII, because matches folds only the text it is compared with.
struct Row {
    std::string_view phrase;
    char32_t writes;
};

// A phrase that is also a snippet trigger is left out for that call by the SpokenPunctuation
// constructor.
constexpr std::array<Row, 9> ROWS = {{
    {"comma", ','},
    {"period", '.'},
    {"full stop", '.'},
    {"question mark", '?'},
    {"exclamation mark", '!'},
    {"exclamation point", '!'},
    {"new line", LINE_BREAK},
    {"new paragraph", PARAGRAPH_BREAK},
    {"newline", LINE_BREAK},
}};

constexpr std::string_view KAMA = "kama";

// Words after a phrase that show it is being talked about, as in "comma key" or "period of".
// Entries here and in the next list must be lower-case ASCII of at most 16 letters, or in_list can
// never match them.
constexpr std::array<std::string_view, 37> NEXT_WORDS = {
    "of",     "is",       "was",       "were",       "are",   "be",      "been",    "has",    "have",  "had",
    "will",   "would",    "ends",      "ended",      "starts", "started", "begins",  "began",  "lasts", "lasted",
    "key",    "keys",     "sign",      "symbol",     "character", "characters", "char", "chars", "button", "splice",
    "splices", "separated", "separator", "delimited", "delimiter", "placement", "goes",
};

// Words before a phrase that do the same, as in "trial period", "a comma" or "press period".
constexpr std::array<std::string_view, 79> PREVIOUS_WORDS = {
    "a",        "an",        "the",        "this",         "that",      "these",    "those",     "my",
    "your",     "his",       "her",        "its",          "our",       "their",    "one",       "each",
    "every",    "any",       "no",         "another",      "per",       "of",       "same",      "whole",
    "entire",   "extra",     "single",     "double",       "first",     "last",     "next",      "final",
    "missing",  "stray",     "serial",     "oxford",       "long",      "short",    "brief",     "given",
    "specific", "certain",   "fixed",      "set",          "limited",   "extended", "initial",   "trial",
    "grace",    "waiting",   "time",       "cooling",      "free",      "notice",   "billing",   "reporting",
    "probation", "probationary", "holding", "transition",  "transitional", "rest",  "study",     "lunch",
    "menstrual", "insert",   "add",        "put",          "type",      "press",    "hit",       "use",
    "remove",   "delete",    "without",    "with",         "need",      "needs",    "place",
};

// Built on the first call and kept; initialising a local static is thread-safe. The views in it
// point at literals, so they stay valid.
const std::unordered_set<std::string_view>& next_words() {
    static const std::unordered_set<std::string_view> set(NEXT_WORDS.begin(), NEXT_WORDS.end());
    return set;
}

const std::unordered_set<std::string_view>& previous_words() {
    static const std::unordered_set<std::string_view> set(PREVIOUS_WORDS.begin(), PREVIOUS_WORDS.end());
    return set;
}

// An empty word, one longer than 16 characters or one with a non-ASCII character is refused before
// the lookup, which keeps the lowered copy short.
bool in_list(const std::unordered_set<std::string_view>& set, std::u32string_view word) {
    if (word.empty() || word.size() > 16) return false;
    std::string lowered;
    for (char32_t c : word) {
        if (c >= 0x80) return false;
        lowered.push_back(static_cast<char>(uni::ascii_lower(c)));
    }
    return set.contains(lowered);
}

// Adds the ellipsis character to the removable marks. It counts as a clause end here, but
// remove_punctuation leaves it in the text.
bool is_clause(char32_t c) { return is_removable_mark(c) || c == 0x2026; }

// Characters other than word characters that a spoken mark may follow directly, so that a quoted
// word followed by "comma" gets its comma after the closing quote.
bool is_closer(char32_t c) {
    return c == '"' || c == '\'' || c == ')' || c == '-' || c == ']' || c == 0x2019 || c == 0x201D;
}

bool is_break(char32_t writes) { return writes == LINE_BREAK || writes == PARAGRAPH_BREAK; }

// Meaningful for the two break codes only; carry_out has dealt with the marks before it calls
// this.
std::size_t line_feeds_of(char32_t writes) { return writes == PARAGRAPH_BREAK ? 2 : 1; }

SpokenBreak break_of(std::size_t line_feeds) {
    if (line_feeds == 0) return SpokenBreak::None;
    return line_feeds == 1 ? SpokenBreak::Line : SpokenBreak::Paragraph;
}

// Rewrites one text in a single pass. walk asks candidate_at for a phrase at each word start,
// reads_as_word whether it was meant as a word, and carry_out to write it; when any of them
// declines, copy_one copies a character. Looking back is done mostly in out_, so a command sees
// what earlier commands wrote. run does not reset the members, so an object serves one call.
class SpokenPunctuation {
public:
    SpokenPunctuation(std::string_view text, const std::vector<Snippet>& snippets, CallKind kind)
        : in_(utf8::to_u32(text)), snippets_(snippets), kind_(kind) {
        const SnippetTriggers triggers(snippets);
        for (const auto& row : ROWS)
            if (!triggers.holds(row.phrase)) rows_.push_back(row);
        // Longest first, so that a row beginning with the words of a shorter one would be tried
        // before it.
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const Row& a, const Row& b) { return a.phrase.size() > b.phrase.size(); });
        kama_allowed_ = !triggers.holds(KAMA);
    }

    SpokenPunctuationOutcome run(std::string_view original) {
        SpokenPunctuationOutcome r;
        // With no rows left the text is handed back unchanged, without the trip through UTF-32,
        // and the KAMA word is not looked for either.
        if (rows_.empty()) {
            r.text = std::string(original);
            return r;
        }
        std::size_t start = 0;
        SpokenBreak taken = leading_breaks(start);
        // Starting again from 0 keeps white space and marks that leading_breaks skipped. For
        // FileOnly a leading break phrase then stays as words, since carry_out refuses a break
        // with nothing before it.
        if (kind_ == CallKind::FileOnly || taken == SpokenBreak::None) {
            start = 0;
        } else if (has_word_char_from(start)) {
            // The break is reported and not written: "new line hello" gives the text "hello" with
            // a leading Line break.
            r.leading_break = taken;
        } else if (only_white_or_clause_from(start) && kind_ == CallKind::LiveChunk) {
            // A live chunk that is nothing but breaks has empty text, and the whole break is
            // reported as trailing.
            r.trailing_break = taken;
            r.ended_with_break = true;
            return r;
        } else {
            start = 0;
        }
        walk(start);
        r.text = utf8::from_u32(out_);
        r.ended_with_break = ended_with_break_;
        // A run can still be open at the end: "hello new line comma" becomes "hello," and a line
        // feed, because the comma moved in front of the break. Line feeds standing in the output
        // are therefore counted along with the unwritten ones.
        if (kind_ == CallKind::LiveChunk && (ended_with_break_ || run_active_)) {
            std::size_t feeds = unwritten_end_;
            for (std::size_t j = out_.size(); j > 0 && utf8::is_white(out_[j - 1]); --j)
                if (out_[j - 1] == '\n') ++feeds;
            r.trailing_break = break_of(feeds);
        }
        return r;
    }

private:
    // Whether `phrase` stands at `pos`, ASCII case-insensitive, as a whole word.
    bool matches(std::size_t pos, std::string_view phrase) const {
        // The phrase is ASCII, so its byte length equals its length in characters. Only the right
        // edge is tested here, which refuses "commas"; the callers make sure that pos is the start
        // of a word.
        if (pos + phrase.size() > in_.size()) return false;
        for (std::size_t k = 0; k < phrase.size(); ++k)
            if (uni::ascii_lower(in_[pos + k]) != static_cast<char32_t>(phrase[k])) return false;
        std::size_t after = pos + phrase.size();
        return after >= in_.size() || !uni::is_word_char(in_[after]);
    }

    std::size_t skip_white_and_clause(std::size_t pos) const {
        while (pos < in_.size() && (utf8::is_white(in_[pos]) || is_clause(in_[pos]))) ++pos;
        return pos;
    }

    // Empty when no word character stands at pos, which in_list then refuses. The view points into
    // in_, which does not change after construction.
    std::u32string_view word_at(std::size_t pos) const {
        std::size_t end = pos;
        while (end < in_.size() && uni::is_word_char(in_[end])) ++end;
        return std::u32string_view(in_).substr(pos, end - pos);
    }

    bool has_word_char_from(std::size_t pos) const {
        return std::any_of(in_.begin() + static_cast<std::ptrdiff_t>(pos), in_.end(),
                           [](char32_t c) { return uni::is_word_char(c); });
    }

    bool only_white_or_clause_from(std::size_t pos) const { return skip_white_and_clause(pos) >= in_.size(); }

    // Marks are skipped along with white space, so "period. Is" counts as followed by "is".
    bool next_word_is_listed(std::size_t after) const {
        std::size_t at = skip_white_and_clause(after);
        return at < in_.size() && in_list(next_words(), word_at(at));
    }

    // Spoken breaks at the very start of the text: several in a row make a
    // paragraph; one alone a line, unless the next word shows the phrase was meant.
    SpokenBreak leading_breaks(std::size_t& pos) const {
        SpokenBreak taken = SpokenBreak::None;
        // pos is moved even when no break is found, so the caller has to reset it in that case.
        pos = skip_white_and_clause(0);
        while (pos < in_.size()) {
            const Row* hit = nullptr;
            for (const auto& row : rows_)
                if (is_break(row.writes) && matches(pos, row.phrase)) {
                    hit = &row;
                    break;
                }
            if (!hit) break;
            std::size_t after = pos + hit->phrase.size();
            // "New line of code" stops here, because "of" shows that the phrase was meant as
            // words.
            if (next_word_is_listed(after)) break;
            // "New line new line hello" makes a Line at the first phrase and a Paragraph at the
            // second, and leaves pos at "hello".
            taken = (hit->writes == PARAGRAPH_BREAK || taken != SpokenBreak::None) ? SpokenBreak::Paragraph
                                                                                    : SpokenBreak::Line;
            pos = skip_white_and_clause(after);
        }
        return taken;
    }

    // The command standing at `pos`, if any: "newline" only after a clause
    // ends, and the comma word only between a clause mark and more text.
    std::optional<Row> candidate_at(std::size_t pos) const {
        for (const auto& row : rows_) {
            if (!matches(pos, row.phrase)) continue;
            if (row.phrase == "newline") {
                // Looks back in out_, so a mark written by a command counts: in "done period
                // newline more" the output already ends in "done. " when "newline" is reached.
                std::size_t j = out_.size();
                while (j > 0 && out_[j - 1] == ' ') --j;
                if (j > 0 && !is_clause(out_[j - 1])) continue;
            }
            return row;
        }
        if (!kama_allowed_ || !matches(pos, KAMA)) return std::nullopt;
        // This test looks back in the input instead, so the mark must have been there in the text:
        // "red, kama, blue" qualifies and becomes "red, blue".
        std::size_t b = pos;
        while (b > 0 && in_[b - 1] == ' ') --b;
        if (b == 0 || !is_clause(in_[b - 1])) return std::nullopt;
        std::size_t a = pos + KAMA.size();
        while (a < in_.size() && in_[a] == ' ') ++a;
        if (a >= in_.size()) return std::nullopt;
        if (in_[a] == ',' || in_[a] == ':' || in_[a] == ';') return Row{KAMA, ','};
        // Full stops after the word count only when more text follows them, so a closing "kama."
        // is left as said.
        if (in_[a] == '.') {
            while (a < in_.size() && in_[a] == '.') ++a;
            while (a < in_.size() && utf8::is_white(in_[a])) ++a;
            if (a < in_.size()) return Row{KAMA, ','};
        }
        return std::nullopt;
    }

    // Whether the command phrase just matched reads as an ordinary word in
    // its sentence (so it is left as said).
    bool reads_as_word(std::size_t after) const {
        if (next_word_is_listed(after)) return true;
        // The previous word is sought on the same line only. A mark between it and the phrase ends
        // the search, so "the, comma" is still a command although "the" is listed.
        std::size_t j = out_.size();
        while (j > 0 && utf8::is_white(out_[j - 1]) && out_[j - 1] != '\n') --j;
        if (j == 0 || out_[j - 1] == '\n' || !uni::is_word_char(out_[j - 1])) return false;
        std::size_t w = j;
        while (w > 0 && uni::is_word_char(out_[w - 1])) --w;
        std::u32string_view previous = std::u32string_view(out_).substr(w, j - w);
        if (in_list(previous_words(), previous)) return true;
        // A word mixing digits and letters reads as an ordinal or a label, as in "3rd period"; a
        // plain number such as "30" does not hold the command back.
        bool digit = std::any_of(previous.begin(), previous.end(), [](char32_t c) { return uni::is_numeric(c); });
        bool letter = std::any_of(previous.begin(), previous.end(), [](char32_t c) { return uni::is_alpha(c); });
        if (digit && letter) return true;
        return previous.find(U'-') != std::u32string_view::npos;
    }

    // Going back from `end` over white space other than line feeds and over
    // clause marks: the position after the last other character, when that
    // character can carry a mark (a word character or a closer).
    std::optional<std::size_t> mark_anchor(std::size_t end) const {
        std::size_t j = end;
        while (j > 0 && ((utf8::is_white(out_[j - 1]) && out_[j - 1] != '\n') || is_clause(out_[j - 1]))) --j;
        if (j == 0) return std::nullopt;
        char32_t c = out_[j - 1];
        if (c == '\n' || !(uni::is_word_char(c) || is_closer(c))) return std::nullopt;
        return j;
    }

    // Carries out the command; false when it stays a word.
    bool carry_out(const Row& row, std::size_t after) {
        // Trailing white space and marks do not count as more text, so "hello comma." is treated
        // as ending with the command.
        const bool follows = skip_white_and_clause(after) < in_.size();
        if (!is_break(row.writes)) {
            if (run_active_) {
                // The mark goes right after the last word, before the break.
                auto anchor = mark_anchor(run_start_);
                if (!anchor) return false;
                // Copied before the resize cuts it off. For "hello new line comma world" the
                // output goes from "hello" plus a line feed to "hello," plus the line feed, and
                // run_start_ moves from 5 to 6.
                std::u32string run = out_.substr(run_start_);
                out_.resize(*anchor);
                out_.push_back(row.writes);
                run_start_ = out_.size();
                out_.append(run);
                if (row.writes == ',') capital_next_ = false;
                return true;
            }
            // The anchor passes back over marks already present, so the spoken mark replaces them:
            // "Hello, comma, world" is cut back to "Hello", gets ", " and ends as "Hello, world".
            auto anchor = mark_anchor(out_.size());
            if (!anchor) return false;
            out_.resize(*anchor);
            out_.push_back(row.writes);
            if (follows) out_.push_back(' ');
            // A comma also cancels the capital a replaced full stop had asked for: "done period
            // comma then" gives "done, then".
            if (row.writes == ',')
                capital_next_ = false;
            else if (follows)
                capital_next_ = true;
            return true;
        }
        const std::size_t feeds = line_feeds_of(row.writes);
        if (run_active_) {
            // An open run consists of line feeds only, so its length is the number of feeds.
            std::size_t run = out_.size() - run_start_;
            if (follows) {
                // Two breaks in a row make a paragraph, never more.
                std::size_t total = std::min<std::size_t>(2, run + feeds);
                out_.resize(run_start_);
                out_.append(total, U'\n');
            } else {
                // A break at the very end takes the run with it.
                unwritten_end_ = std::min<std::size_t>(2, run + feeds);
                out_.resize(run_start_);
                run_active_ = false;
                ended_with_break_ = true;
            }
            return true;
        }
        // White space before the break is dropped so that no line ends in blanks, while marks
        // stay. At the start of the text or of a line the break is refused, and the phrase is
        // copied as words.
        std::size_t j = out_.size();
        while (j > 0 && utf8::is_white(out_[j - 1]) && out_[j - 1] != '\n') --j;
        if (j == 0 || out_[j - 1] == '\n') return false;
        out_.resize(j);
        if (follows) {
            run_start_ = out_.size();
            out_.append(feeds, U'\n');
            run_active_ = true;
        } else {
            unwritten_end_ = feeds;
            ended_with_break_ = true;
        }
        return true;
    }

    // Quotes and brackets pass without using up a pending capital; a digit uses it up, so "period
    // 5 apples" leaves "apples" in lower case. Any copied character closes an open run of breaks.
    void copy_one(std::size_t& i) {
        char32_t c = in_[i++];
        if (capital_next_ && uni::is_alnum(c)) {
            // Appended as a string, because the upper case of one character can be several.
            out_.append(uni::upper_full(c));
            capital_next_ = false;
        } else {
            out_.push_back(c);
        }
        prev_word_ = uni::is_word_char(c);
        run_active_ = false;
    }

    void walk(std::size_t start) {
        out_.reserve(in_.size());
        std::size_t i = start;
        while (i < in_.size()) {
            // Only a position not preceded by a word character is tried, so no command is found in
            // the middle of a word.
            if (!prev_word_) {
                if (auto row = candidate_at(i)) {
                    std::size_t after = i + row->phrase.size();
                    if (!reads_as_word(after) && carry_out(*row, after)) {
                        // Also swallows the marks and white space written around the spoken
                        // phrase; carry_out has already put in the spacing needed.
                        i = skip_white_and_clause(after);
                        prev_word_ = false;
                        continue;
                    }
                }
            }
            copy_one(i);
        }
    }

    std::u32string in_;
    const std::vector<Snippet>& snippets_;
    CallKind kind_;
    std::vector<Row> rows_;
    bool kama_allowed_ = true;

    // Both the result and the context the look-back tests read, so cutting it back also changes
    // what later commands see.
    std::u32string out_;
    bool prev_word_ = false;
    bool capital_next_ = false;
    bool run_active_ = false;      // out_ ends with a spoken break and nothing was written since
    std::size_t run_start_ = 0;    // where that break's line feeds begin
    bool ended_with_break_ = false;
    std::size_t unwritten_end_ = 0;  // line feeds asked for by breaks at the very end, not written
};

}  // namespace

std::string remove_punctuation(std::string_view text) {
    std::u32string in = utf8::to_u32(text);
    std::u32string out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        if (!is_removable_mark(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        std::size_t run_end = i;
        while (run_end < n && is_removable_mark(in[run_end])) ++run_end;
        // Looks past closers only to decide; they are not removed, since the scan resumes at
        // run_end.
        std::size_t k = run_end;
        while (k < n && is_run_closer(in[k])) ++k;
        if (k < n && !utf8::is_white(in[k])) {
            out.push_back(in[i++]);  // inside a word: "3.5", "a,b"
            continue;
        }
        // At most one full stop is kept for a run, and only when the run begins with it.
        if (in[i] == '.' && keeps_period(last_piece(out))) out.push_back('.');
        // A mark standing alone between spaces takes one of them with it, so "yes , no" becomes
        // "yes no" with a single space.
        if (!out.empty() && utf8::is_white(out.back()) && run_end < n && utf8::is_white(in[run_end]))
            i = run_end + 1;
        else
            i = run_end;
    }
    while (!out.empty() && utf8::is_white(out.back())) out.pop_back();
    return utf8::from_u32(out);
}

SpokenPunctuationOutcome apply_spoken_punctuation(std::string_view text, const std::vector<Snippet>& snippets,
                                                  CallKind kind) {
    // A new object for each call, so nothing carries over from one chunk to the next except
    // through the breaks reported in the outcome.
    return SpokenPunctuation(text, snippets, kind).run(text);
}

}  // namespace zelmapp::transforms
