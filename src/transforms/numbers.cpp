// Spoken numbers to digits: runs of English number words become digits
// ("twenty five" to "25", "the twenty first" to "the 21st", "five percent"
// to "5%"), except where digits would read wrongly: small numbers standing
// alone, sentence openings, idioms, capitalised names, snippet triggers and
// words that carry a dictionary mark.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// Splits the text into word tokens, gathers runs of number words and digit tokens into candidates,
// and gives each candidate a decision on whether it may change. Later passes revise those
// decisions by looking at neighbouring candidates joined by words such as "and" or "to", so "from
// two to ten" is written the same way on both sides. Finally the text is copied with the chosen
// spans replaced, and an edit is recorded for each replacement. Tokens and candidates hold byte
// offsets into the source text, which stays unchanged throughout. The word parser and the number
// formatter at the end also serve callers outside the stage.
struct WordValue {
    std::string_view word;
    NumberPartKind kind;
    uint64_t value;
};

// The kind, not the value, decides how a word may combine. Ten to nineteen are units because
// nothing can follow them inside a group, while the tens accept a unit from 1 to 9. "zero" is not
// listed, so it is not read as a number word.
constexpr std::array<WordValue, 31> NUMBER_WORDS = {{
    {"one", NumberPartKind::Unit, 1},          {"two", NumberPartKind::Unit, 2},
    {"three", NumberPartKind::Unit, 3},        {"four", NumberPartKind::Unit, 4},
    {"five", NumberPartKind::Unit, 5},         {"six", NumberPartKind::Unit, 6},
    {"seven", NumberPartKind::Unit, 7},        {"eight", NumberPartKind::Unit, 8},
    {"nine", NumberPartKind::Unit, 9},         {"ten", NumberPartKind::Unit, 10},
    {"eleven", NumberPartKind::Unit, 11},      {"twelve", NumberPartKind::Unit, 12},
    {"thirteen", NumberPartKind::Unit, 13},    {"fourteen", NumberPartKind::Unit, 14},
    {"fifteen", NumberPartKind::Unit, 15},     {"sixteen", NumberPartKind::Unit, 16},
    {"seventeen", NumberPartKind::Unit, 17},   {"eighteen", NumberPartKind::Unit, 18},
    {"nineteen", NumberPartKind::Unit, 19},    {"twenty", NumberPartKind::Tens, 20},
    {"thirty", NumberPartKind::Tens, 30},      {"forty", NumberPartKind::Tens, 40},
    {"fifty", NumberPartKind::Tens, 50},       {"sixty", NumberPartKind::Tens, 60},
    {"seventy", NumberPartKind::Tens, 70},     {"eighty", NumberPartKind::Tens, 80},
    {"ninety", NumberPartKind::Tens, 90},      {"hundred", NumberPartKind::Hundred, 100},
    {"thousand", NumberPartKind::Scale, 1000}, {"million", NumberPartKind::Scale, 1000000},
    {"billion", NumberPartKind::Scale, 1000000000},
}};

// Ordinals that stripping "th" or "ieth" cannot reduce to a cardinal: "fifth" would leave "fif"
// and "ninth" would leave "nin". The right-hand words must exist in NUMBER_WORDS, because the
// lookup result is dereferenced without a check.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> FIXED_ORDINALS = {{
    {"first", "one"},
    {"second", "two"},
    {"third", "three"},
    {"fifth", "five"},
    {"eighth", "eight"},
    {"ninth", "nine"},
    {"twelfth", "twelve"},
}};

// Lowercase words, one token per slot; an empty third slot marks a two-word idiom. "catch
// twenty-two" has its own row because the hyphenated form fills a single slot.
constexpr std::array<std::array<std::string_view, 3>, 8> IDIOMS = {{
    {"forty", "niners", ""},
    {"forty", "winks", ""},
    {"catch", "twenty", "two"},
    {"catch", "twenty-two", ""},
    {"eleventh", "hour", ""},
    {"twelve", "apostles", ""},
    {"sixteen", "candles", ""},
    {"thirty", "rock", ""},
}};

constexpr uint64_t BILLION = 1000000000;
constexpr uint64_t MILLION = 1000000;

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = uni::ascii_lower(c);
    return out;
}

std::optional<NumberPart> cardinal(std::string_view lowered) {
    for (const auto& w : NUMBER_WORDS)
        if (w.word == lowered) return NumberPart{w.kind, w.value};
    return std::nullopt;
}

// A single (unhyphenated) word: its part and whether it is an ordinal.
std::optional<std::pair<NumberPart, bool>> single_word(std::string_view lowered) {
    // Cardinals are tried first, then the irregular ordinals, and the suffix rules come last.
    if (auto c = cardinal(lowered)) return std::pair{*c, false};
    for (const auto& [ord, card] : FIXED_ORDINALS)
        if (lowered == ord) return std::pair{*cardinal(card), true};
    std::string stem;
    // "twentieth" loses "ieth" and gains "y", giving "twenty". This has to be tested before plain
    // "th", which also matches such words and would leave "twentie".
    if (lowered.size() > 4 && lowered.ends_with("ieth")) {
        stem = std::string(lowered.substr(0, lowered.size() - 4)) + "y";
    } else if (lowered.size() >= 3 && lowered.ends_with("th")) {
        stem = std::string(lowered.substr(0, lowered.size() - 2));
    } else {
        return std::nullopt;
    }
    // The stem must itself be a cardinal, so "fourth" gives 4 while "month" leaves "mon" and is
    // rejected.
    if (auto c = cardinal(stem)) return std::pair{*c, true};
    return std::nullopt;
}

bool is_unit_1_9(const NumberPart& p) { return p.kind == NumberPartKind::Unit && p.value >= 1 && p.value <= 9; }

// A half-open byte range into the text.
struct Token {
    std::size_t start;
    std::size_t end;
};

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        auto d = utf8::decode_at(text, i);
        if (!uni::is_word_char(d.cp)) {
            i += d.len;
            continue;
        }
        std::size_t start = i;
        while (i < text.size()) {
            auto e = utf8::decode_at(text, i);
            if (!uni::is_word_char(e.cp)) break;
            i += e.len;
        }
        tokens.push_back(Token{start, i});
    }
    return tokens;
}

// The grammar of a run: groups below a thousand, each followed by a
// strictly smaller scale; "and" only inside a group after "hundred", or
// before the final tens or units after a scale.
std::optional<uint64_t> evaluate(const std::vector<NumberPart>& parts) {
    const std::size_t n = parts.size();
    // Answers false past the end, which lets the rules below look ahead without a bounds check of
    // their own.
    auto is = [&](std::size_t k, NumberPartKind kind) { return k < n && parts[k].kind == kind; };
    // Tens with an optional unit 1-9, or a unit 1-19.
    auto tail = [&](std::size_t k, uint64_t& value) -> std::optional<std::size_t> {
        if (is(k, NumberPartKind::Tens)) {
            value = parts[k].value;
            // The unit must be 1 to 9, so "twenty five" is 25, while in "twenty ten" the "ten" is
            // left over and the whole run is rejected later.
            if (k + 1 < n && is_unit_1_9(parts[k + 1])) {
                value += parts[k + 1].value;
                return k + 2;
            }
            return k + 1;
        }
        if (is(k, NumberPartKind::Unit)) {
            value = parts[k].value;
            return k + 1;
        }
        return std::nullopt;
    };
    // Reads one group below a thousand from part k and gives the position after it. "two hundred
    // and five" becomes 200 + 5. A bare "hundred" without a unit from 1 to 9 before it fails, and
    // so does "nineteen hundred", whose "hundred" is left unread.
    auto group = [&](std::size_t k, uint64_t& value) -> std::optional<std::size_t> {
        if (k < n && is_unit_1_9(parts[k]) && is(k + 1, NumberPartKind::Hundred)) {
            value = parts[k].value * 100;
            std::size_t q = k + 2;
            std::size_t after_and = is(q, NumberPartKind::And) ? q + 1 : q;
            uint64_t extra = 0;
            if (auto end = tail(after_and, extra)) {
                value += extra;
                return end;
            }
            // Nothing readable follows "hundred", so the position stays in front of a possible
            // "and". The caller then finds an "and" where it needs a scale and rejects the run.
            return q;
        }
        return tail(k, value);
    };

    // `total` holds the groups already multiplied by their scale, `current` the group still
    // waiting for one. "two million three hundred thousand and five" goes from 2,000,000 to
    // 2,300,000 and ends at 2,300,005.
    uint64_t total = 0, current = 0;
    auto first = group(0, current);
    if (!first) return std::nullopt;
    std::size_t pos = *first;
    // The largest possible value lets the first scale pass. Later scales must shrink, so "two
    // thousand three million" is no number. With groups below a thousand this also keeps the sum
    // far from overflowing.
    uint64_t last_scale = UINT64_MAX;
    while (pos < n) {
        if (!is(pos, NumberPartKind::Scale)) return std::nullopt;
        uint64_t scale = parts[pos].value;
        if (scale >= last_scale) return std::nullopt;
        total += current * scale;
        current = 0;
        last_scale = scale;
        ++pos;
        if (pos == n) break;
        if (is(pos, NumberPartKind::And)) {
            uint64_t value = 0;
            auto end = tail(pos + 1, value);
            // The tens or units after this "and" must end the run; "one million and five thousand"
            // is rejected here.
            if (!end || *end != n) return std::nullopt;
            total += value;
            pos = n;
            break;
        }
        auto next = group(pos, current);
        if (!next) return std::nullopt;
        pos = *next;
    }
    return total + current;
}

// Convert is written as digits. Tentative is a small lone number that stays in words unless a
// linked neighbour makes it Convert. SentenceStart stays in words and carries that over to linked
// neighbours. Digits is already in digits and can pull a Tentative along. Keep stays as written
// and takes no part in the linking passes.
enum class Decision { Convert, Tentative, SentenceStart, Digits, Keep };

// The span covers "percent" when `percent` is set. `value` stays 0 for numbers written in digits,
// whose text is read again on output. `single` means one number part, so "seventy-seven" is not
// single.
struct Candidate {
    std::size_t start = 0, end = 0;
    uint64_t value = 0;
    Decision decision = Decision::Keep;
    bool single = false;
    bool ordinal = false;
    bool percent = false;
};

class NumbersStage {
public:
    NumbersStage(std::string_view text, const std::vector<CorrectionMark>& marks, const std::vector<Snippet>& snippets)
        : text_(text), marks_(marks), triggers_(snippet_trigger_words(snippets)), tokens_(tokenize(text)) {}

    // The order matters: the old compounds must be set to Keep before the last two passes could
    // convert them, and those passes read the links that link_connectors fills in.
    NumbersOutcome run() {
        find_candidates();
        apply_old_compounds();
        link_connectors();
        spread_sentence_starts();
        pull_tentatives();
        return write();
    }

private:
    std::string_view word(std::size_t t) const { return text_.substr(tokens_[t].start, tokens_[t].end - tokens_[t].start); }

    // Whether the text between tokens a and a+1 is one or more spaces only.
    bool spaces_between(std::size_t a) const {
        // Token a+1 must exist; callers check that first. Punctuation or a line break between the
        // tokens makes this false and so ends a run or a phrase.
        for (std::size_t k = tokens_[a].end; k < tokens_[a + 1].start; ++k)
            if (text_[k] != ' ') return false;
        return true;
    }

    // Marks are in text order and do not overlap, so the first one that ends
    // after `start` is the only one that can overlap the span.
    bool mark_overlaps(std::size_t start, std::size_t end) const {
        // Both ranges are half-open, so a mark that ends exactly where the span starts does not
        // overlap it.
        auto it = std::upper_bound(marks_.begin(), marks_.end(), start,
                                   [](std::size_t pos, const CorrectionMark& m) { return pos < m.end; });
        return it != marks_.end() && it->start < end;
    }

    bool is_word(std::size_t t, std::string_view lowered) const { return uni::ascii_iequal(word(t), lowered); }

    // "percent" or "per cent" right after token t; gives the last token of the words.
    std::optional<std::size_t> percent_after(std::size_t t) const {
        if (t + 1 >= tokens_.size() || !spaces_between(t)) return std::nullopt;
        if (is_word(t + 1, "percent")) return t + 1;
        if (is_word(t + 1, "per") && t + 2 < tokens_.size() && spaces_between(t + 1) && is_word(t + 2, "cent"))
            return t + 2;
        return std::nullopt;
    }

    // Tells whether a neighbouring token reads as a number: it contains a digit, is a cardinal, or
    // is the plural of one. Ordinals do not count, so "first" in front of "two" does not block
    // "two".
    bool looks_numeric(std::size_t t) const {
        std::string_view w = word(t);
        if (std::any_of(w.begin(), w.end(), [](char c) { return uni::is_ascii_digit(c); })) return true;
        auto is_cardinal = [](std::string_view s) {
            auto parsed = parse_number_words(s);
            return parsed && parsed->ordinal.empty();
        };
        if (is_cardinal(w)) return true;
        std::string lowered = ascii_lowered(w);
        // "twenties" becomes "twent" plus "y". The plain "s" rule below would leave "twentie" and
        // miss it.
        if (lowered.size() > 3 && lowered.ends_with("ies") &&
            is_cardinal(lowered.substr(0, lowered.size() - 3) + "y"))
            return true;
        if (lowered.size() > 1 && lowered.ends_with('s') && is_cardinal(lowered.substr(0, lowered.size() - 1)))
            return true;
        return false;
    }

    // Tries the windows of the idiom's length that share at least one token with the run. For
    // "catch twenty two" the run is the last two words, yet the window starting at "catch" is
    // tested as well.
    bool idiom_around(std::size_t first, std::size_t last) const {
        for (const auto& idiom : IDIOMS) {
            std::size_t n = idiom[2].empty() ? 2 : 3;
            // The earliest window that still reaches `first`, held at 0 so the unsigned
            // subtraction cannot wrap. With first = 5 and n = 3 it starts at token 3.
            std::size_t from = first + 1 >= n ? first + 1 - n : 0;
            for (std::size_t w = from; w <= last && w + n <= tokens_.size(); ++w) {
                bool ok = true;
                for (std::size_t k = 0; k < n && ok; ++k) {
                    ok = is_word(w + k, idiom[k]);
                    if (ok && k + 1 < n) ok = spaces_between(w + k);
                }
                if (ok) return true;
            }
        }
        return false;
    }

    // Walks back over spaces, opening quotes and brackets. A sentence mark, a line break or the
    // start of the text then means an opening.
    bool opens_sentence(std::size_t start) const {
        std::size_t i = start;
        while (i > 0) {
            auto d = utf8::decode_before(text_, i);
            char32_t c = d.cp;
            if (c == ' ' || c == '"' || c == '\'' || c == 0x201C || c == 0x2018 || c == '(' || c == '[') {
                i -= d.len;
                continue;
            }
            if (uni::is_line_break(c) || c == '!' || c == '.' || c == '?' || c == 0x2026) return true;
            break;
        }
        if (i == 0) return true;
        // A "- " list line.
        std::size_t line = start;
        // The walk above stops at a hyphen, so the line is measured again from its start. "-
        // twenty apples" counts as an opening, whereas in "pay - twenty" the text before the
        // number is "pay -" and does not.
        while (line > 0) {
            auto d = utf8::decode_before(text_, line);
            if (uni::is_line_break(d.cp)) break;
            line -= d.len;
        }
        std::string_view before = text_.substr(line, start - line);
        while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
        while (!before.empty() && before.front() == ' ') before.remove_prefix(1);
        return before == "-";
    }

    // Looks at the first letter of each token, skipping leading characters that are not letters.
    // Capitals further inside a word are ignored.
    bool any_capital(std::size_t first, std::size_t last) const {
        for (std::size_t t = first; t <= last; ++t) {
            std::string_view w = word(t);
            for (std::size_t i = 0; i < w.size();) {
                auto d = utf8::decode_at(w, i);
                if (uni::is_alpha(d.cp)) {
                    if (uni::is_upper(d.cp)) return true;
                    break;
                }
                i += d.len;
            }
        }
        return false;
    }

    // Each step returns the next unread token, so candidates come out in text order and do not
    // overlap. write() and the neighbour passes rely on that.
    void find_candidates() {
        std::size_t i = 0;
        while (i < tokens_.size()) {
            std::string_view w = word(i);
            if (std::all_of(w.begin(), w.end(), [](char c) { return uni::is_ascii_digit(c); })) {
                i = add_digits(i);
                continue;
            }
            auto run = read_run(i);
            if (!run) {
                ++i;
                continue;
            }
            i = add_run(*run);
        }
    }

    // A number written in digits, with "percent" after it when no mark or
    // snippet trigger holds the two; gives the token after it.
    std::size_t add_digits(std::size_t t) {
        Candidate c;
        c.start = tokens_[t].start;
        c.end = tokens_[t].end;
        c.decision = Decision::Digits;
        c.single = true;
        std::size_t next = t + 1;
        if (auto p = percent_after(t)) {
            std::size_t end = tokens_[*p].end;
            // If the joined span is blocked, the digits alone still become a candidate, because
            // they can make a linked small number convert.
            if (!mark_overlaps(c.start, end) &&
                !words_in_snippet_trigger(text_.substr(c.start, end - c.start), triggers_)) {
                c.end = end;
                c.percent = true;
                next = *p + 1;
            }
        }
        candidates_.push_back(c);
        return next;
    }

    // Number words read from token `first` on, up to the first that is no
    // number word or the first ordinal.
    struct Run {
        std::size_t first = 0, last = 0;
        std::vector<NumberPart> parts;
        bool ordinal = false;
        std::string last_ordinal;

        // Stores the ordinal as spelled in its token, so "twenty second" ends with "second" but
        // "twenty-second" with the whole hyphenated word. decide() depends on that difference.
        void take(const NumberWord& w) {
            parts.insert(parts.end(), w.parts.begin(), w.parts.end());
            if (w.ordinal.empty()) return;
            ordinal = true;
            last_ordinal = w.ordinal;
        }
    };

    std::optional<Run> read_run(std::size_t first) const {
        auto head = parse_number_words(word(first));
        if (!head) return std::nullopt;
        Run run{.first = first, .last = first};
        run.take(*head);
        // An ordinal closes the run, since nothing can be added to it: in "first two" the "two"
        // starts a run of its own.
        while (!run.ordinal && run.last + 1 < tokens_.size() && spaces_between(run.last)) {
            if (is_word(run.last + 1, "and")) {
                if (!take_and(run)) break;
                continue;
            }
            auto next = parse_number_words(word(run.last + 1));
            if (!next) break;
            run.take(*next);
            ++run.last;
        }
        return run;
    }

    // "and" joins a run only after "hundred" or a scale, and only when a
    // number word follows it.
    bool take_and(Run& run) const {
        // After a unit or tens, "and" separates two numbers: "five and six" gives two runs, "two
        // hundred and six" one.
        const auto kind = run.parts.back().kind;
        if (kind != NumberPartKind::Hundred && kind != NumberPartKind::Scale) return false;
        if (run.last + 2 >= tokens_.size() || !spaces_between(run.last + 1)) return false;
        auto after = parse_number_words(word(run.last + 2));
        if (!after) return false;
        run.parts.push_back(NumberPart{NumberPartKind::And, 0});
        run.take(*after);
        // Steps over both "and" and the number word after it.
        run.last += 2;
        return true;
    }

    // A run the grammar reads as one number becomes a candidate, "percent"
    // after a cardinal joining it; gives the token after it.
    std::size_t add_run(const Run& run) {
        auto value = evaluate(run.parts);
        // The whole rejected run is skipped rather than retried from its second word. "five six
        // seven" therefore stays in words instead of being converted in pieces.
        if (!value) return run.last + 1;
        Candidate c;
        c.start = tokens_[run.first].start;
        c.end = tokens_[run.last].end;
        c.value = *value;
        c.single = run.parts.size() == 1;
        c.ordinal = run.ordinal;
        std::size_t span_last = run.last;
        // An ordinal does not take "percent" into its span.
        if (!run.ordinal) {
            if (auto p = percent_after(run.last)) {
                span_last = *p;
                c.end = tokens_[*p].end;
                c.percent = true;
            }
        }
        c.decision = decide(c, run, span_last);
        candidates_.push_back(c);
        return span_last + 1;
    }

    // Whether the words of candidate `c` (read as `run`, its span ending at
    // token `span_last`) become digits, and how surely.
    Decision decide(const Candidate& c, const Run& run, std::size_t span_last) const {
        const std::size_t count = tokens_.size();
        const std::size_t run_end = tokens_[run.last].end;
        // A number directly beside another one, with nothing but spaces between, is ambiguous.
        // "two hundreds" stays as it is because "hundreds" looks numeric.
        if ((run.first > 0 && spaces_between(run.first - 1) && looks_numeric(run.first - 1)) ||
            (span_last + 1 < count && spaces_between(span_last) && looks_numeric(span_last + 1)))
            return Decision::Keep;
        // "twenty second" may be a duration, as in "a twenty second pause", so it stays.
        // "twenty-second" is not caught here and can become "22nd".
        if (run.ordinal && run.last_ordinal == "second" && run.parts.size() >= 2) return Decision::Keep;
        if (mark_overlaps(c.start, c.end)) return Decision::Keep;
        if (idiom_around(run.first, run.last)) return Decision::Keep;
        // Tests the number words without a following "percent", unlike the mark check above, which
        // covers the full span.
        if (words_in_snippet_trigger(text_.substr(c.start, run_end - c.start), triggers_)) return Decision::Keep;
        // This must come before the capital check. An opening number usually has a capital, and as
        // Keep it could not hold its linked neighbours in words.
        if (opens_sentence(c.start)) return Decision::SentenceStart;
        if (any_capital(run.first, run.last)) return Decision::Keep;
        // "five" alone waits for a neighbour, while "five percent" and "ten" convert at once.
        // Ordinals follow the same limit: "third" waits, "tenth" converts.
        if (c.single && c.value < 10 && !c.percent) return Decision::Tentative;
        return Decision::Convert;
    }

    // The text between candidates k and k+1.
    std::string_view between(std::size_t k) const {
        return text_.substr(candidates_[k].end, candidates_[k + 1].start - candidates_[k].end);
    }

    // A word connector with at least one space on each side; gives the word.
    std::optional<std::string_view> spaced_word(std::string_view gap) const {
        // Three bytes is the least that holds a space, one character and a space. A gap made of
        // spaces alone gives an empty word, which matches no connector.
        if (gap.size() < 3 || gap.front() != ' ' || gap.back() != ' ') return std::nullopt;
        while (!gap.empty() && gap.front() == ' ') gap.remove_prefix(1);
        while (!gap.empty() && gap.back() == ' ') gap.remove_suffix(1);
        return gap;
    }

    // Keeps the old style "five and twenty" in words. Without this the firm "twenty" would pull
    // "five" along and give "5 and 20".
    void apply_old_compounds() {
        for (std::size_t k = 0; k + 1 < candidates_.size(); ++k) {
            Candidate& a = candidates_[k];
            Candidate& b = candidates_[k + 1];
            if (a.decision != Decision::Tentative || !b.single || b.ordinal || b.percent) continue;
            // The second number must be a round ten from 20 to 90. One written in digits has value
            // 0 and drops out here.
            if (b.value < 20 || b.value > 90 || b.value % 10 != 0) continue;
            auto w = spaced_word(between(k));
            if (w && uni::ascii_iequal(*w, "and")) {
                a.decision = Decision::Keep;
                b.decision = Decision::Keep;
            }
        }
    }

    enum class Gap { None, Word, Comma };

    // Links candidates whose gap is a connector. A comma links only beside another linking gap, as
    // in "two, three and twelve"; a lone comma, as in "by twenty, five people", does not.
    void link_connectors() {
        const std::size_t n = candidates_.size();
        // One entry per gap, so n - 1 of them; the test avoids wrapping when there are no
        // candidates.
        std::vector<Gap> raw(n > 0 ? n - 1 : 0, Gap::None);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            std::string_view gap = between(k);
            if (auto w = spaced_word(gap)) {
                for (std::string_view c : {"and", "or", "to", "through", "-", "\xE2\x80\x93"})
                    if (uni::ascii_iequal(*w, c)) raw[k] = Gap::Word;
            }
            if (raw[k] == Gap::None && gap.size() >= 2 && gap[0] == ',' &&
                gap.find_first_not_of(' ', 1) == std::string_view::npos)
                raw[k] = Gap::Comma;
        }
        connected_.assign(raw.size(), false);
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == Gap::Word) connected_[k] = true;
            // Neighbours are looked up in `raw`, not in `connected_`, so the result does not
            // depend on the direction of the loop.
            if (raw[k] == Gap::Comma)
                connected_[k] = (k > 0 && raw[k - 1] != Gap::None) || (k + 1 < raw.size() && raw[k + 1] != Gap::None);
        }
    }

    // In "Five to ten people" the opening "Five" stays in words, and "ten" then does too, so one
    // range is not written in two styles. Candidates set to Keep or Digits neither change nor pass
    // it on. The loop ends because a decision changes at most once here.
    void spread_sentence_starts() {
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t k = 0; k < connected_.size(); ++k) {
                if (!connected_[k]) continue;
                Decision& a = candidates_[k].decision;
                Decision& b = candidates_[k + 1].decision;
                auto open = [](Decision d) { return d == Decision::Convert || d == Decision::Tentative; };
                if (a == Decision::SentenceStart && open(b)) {
                    b = Decision::SentenceStart;
                    changed = true;
                }
                if (b == Decision::SentenceStart && open(a)) {
                    a = Decision::SentenceStart;
                    changed = true;
                }
            }
        }
    }

    void pull_tentatives() {
        auto firm = [](Decision d) { return d == Decision::Convert || d == Decision::Digits; };
        // Repeats because a number converted late in a pass can pull the one before it. In "from
        // two to three to ten", the first pass converts "three" and the second "two".
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t k = 0; k < connected_.size(); ++k) {
                if (!connected_[k]) continue;
                Candidate& a = candidates_[k];
                Candidate& b = candidates_[k + 1];
                // "one" to the right of a firm number stays, since it is often a pronoun, as in
                // "twenty or one of them". To the left it does convert: "from one to twenty"
                // becomes "from 1 to 20".
                if (firm(a.decision) && b.decision == Decision::Tentative && b.value != 1) {
                    b.decision = Decision::Convert;
                    changed = true;
                }
                if (firm(b.decision) && a.decision == Decision::Tentative) {
                    a.decision = Decision::Convert;
                    changed = true;
                }
            }
        }
    }

    std::string replacement(const Candidate& c) const {
        if (c.percent) {
            // Uses the digits as written, so leading zeros survive; `value` was not set for this
            // kind.
            if (c.decision == Decision::Digits) return std::string(word_at(c.start)) + "%";
            return format_number(c.value) + "%";
        }
        if (c.ordinal) {
            uint64_t last = c.value % 10, last2 = c.value % 100;
            const char* suffix = "th";
            // 11, 12 and 13 take "th" in each hundred: 111 gives "111th", while 121 gives "121st".
            if (last2 < 11 || last2 > 13) {
                if (last == 1) suffix = "st";
                if (last == 2) suffix = "nd";
                if (last == 3) suffix = "rd";
            }
            return format_number(c.value) + suffix;
        }
        // Exact multiples keep the scale word: 2,000,000 becomes "2 million" and 2,500,000 is
        // written out. Billions are tested first, otherwise two billion would come out as "2000
        // million".
        if (c.value >= BILLION && c.value % BILLION == 0) return std::to_string(c.value / BILLION) + " billion";
        if (c.value >= MILLION && c.value % MILLION == 0) return std::to_string(c.value / MILLION) + " million";
        return format_number(c.value);
    }

    std::string_view word_at(std::size_t start) const {
        std::size_t end = start;
        while (end < text_.size() && uni::is_ascii_digit(text_[end])) ++end;
        return text_.substr(start, end - start);
    }

    NumbersOutcome write() const {
        NumbersOutcome r;
        r.text.reserve(text_.size());
        std::size_t copied = 0;
        for (const auto& c : candidates_) {
            // Digits without "percent" need no edit; they took part as anchors for their
            // neighbours.
            bool replace = c.decision == Decision::Convert || (c.decision == Decision::Digits && c.percent);
            if (!replace) continue;
            std::string with = replacement(c);
            r.text.append(text_.substr(copied, c.start - copied));
            r.text.append(with);
            // Start and end refer to the source text, the last value to the length of the new
            // text.
            r.edits.push_back(Edit{c.start, c.end, with.size()});
            copied = c.end;
        }
        r.text.append(text_.substr(copied));
        return r;
    }

    // `text_` and `marks_` are borrowed, so both must outlive the stage.
    std::string_view text_;
    const std::vector<CorrectionMark>& marks_;
    TriggerWords triggers_;
    std::vector<Token> tokens_;
    std::vector<Candidate> candidates_;
    // Entry k tells whether candidates k and k+1 are linked.
    std::vector<bool> connected_;
};

}  // namespace

// Reads one token, plain or hyphenated, in any ASCII case. "twenty-five" gives the parts 20 and 5.
// `ordinal` holds the lowercased word for an ordinal and is empty for a cardinal, which callers
// use to tell the two apart.
std::optional<NumberWord> parse_number_words(std::string_view word) {
    // The longest number word, "seventy-seventh", has 15 letters; none starts otherwise than with a letter.
    if (word.size() < 3 || word.size() > 16 || !uni::is_ascii_alpha(static_cast<unsigned char>(word[0])))
        return std::nullopt;
    std::string lowered = ascii_lowered(word);
    std::size_t hyphen = lowered.find('-');
    if (hyphen == std::string::npos) {
        auto single = single_word(lowered);
        if (!single) return std::nullopt;
        NumberWord w;
        w.parts.push_back(single->first);
        if (single->second) w.ordinal = lowered;
        return w;
    }
    auto tens = cardinal(std::string_view(lowered).substr(0, hyphen));
    auto unit = single_word(std::string_view(lowered).substr(hyphen + 1));
    // A hyphen may join only tens and a unit from 1 to 9, so "two-hundred" and "twenty-ten" are no
    // number words. A second hyphen ends up in the unit part and fails there.
    if (!tens || tens->kind != NumberPartKind::Tens || !unit || !is_unit_1_9(unit->first)) return std::nullopt;
    NumberWord w;
    w.parts = {*tens, unit->first};
    if (unit->second) w.ordinal = lowered;
    return w;
}

std::string format_number(uint64_t value) {
    std::string digits = std::to_string(value);
    // Four digits stay without a comma, so a year such as 2024 reads normally.
    if (value < 10000) return digits;
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes in where the digits left to write are a multiple of three: for 25000 that
        // is at k = 2 with three left, giving "25,000". The k > 0 test prevents a leading comma in
        // 250000.
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

NumbersOutcome convert_spoken_numbers(std::string_view text, const std::vector<CorrectionMark>& marks,
                                      const std::vector<Snippet>& snippets) {
    return NumbersStage(text, marks, snippets).run();
}

}  // namespace zelmapp::transforms
