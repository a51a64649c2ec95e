// Backtrack: a spoken trigger phrase ("scratch that", "no wait") takes back
// what was just said. The stage works in passes: each finds the first valid
// trigger occurrence in the current text, decides how much of the words
// before it to remove, splices in what follows, fixes the letter case at the
// seam, and starts again from the beginning of the new text.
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

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 32> PRONOUNS = {
    "i",     "i'll",    "i'm",     "i'd",    "i've",   "we",   "we'll", "we're", "we'd",    "we've",  "you",
    "you'll", "you're", "you'd",   "you've", "he",     "he'll", "he's", "he'd",  "she",     "she'll", "she's",
    "she'd", "they",    "they'll", "they're", "they'd", "they've", "it", "it's",  "it'll",   "let's"};
constexpr std::array<std::string_view, 5> RESTART_ONLY = {"and", "but", "or", "so", "then"};
constexpr std::array<std::string_view, 14> LINKING = {"is",  "was",  "are",  "were", "be",     "been",    "has",
                                                      "have", "had", "with", "it's", "that's", "here's", "there's"};
constexpr std::array<std::string_view, 12> JOINERS_AFTER_COMMA = {
    "so", "or", "and", "but", "yet", "when", "which", "since", "while", "though", "because", "although"};
constexpr std::array<std::string_view, 24> JOINERS_AFTER_SPACE = {
    "so",   "or",    "at",    "in",    "on",    "to",     "and",    "but",    "yet",     "for",     "when",  "from",
    "till", "with", "which", "since", "while", "until", "after", "though", "during", "before", "because", "although"};
constexpr std::array<std::string_view, 6> NOUN_FOLLOWERS = {"list", "lists", "time", "times", "staff", "policy"};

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
    if (s.find_first_of("!?") != std::string_view::npos) return true;
    return s.find('.') != std::string_view::npos && s.find("..") == std::string_view::npos;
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

// "no" and "wait" with white space only between them.
bool is_plain_no_wait(std::string_view m) {
    if (m.size() < 7 || !uni::ascii_iequal(m.substr(0, 2), "no") || !uni::ascii_iequal(m.substr(m.size() - 4), "wait"))
        return false;
    std::string_view gap = m.substr(2, m.size() - 6);
    return !gap.empty() && utf8::trim(gap).empty();
}

// The words after the trigger repeat the end of what came before it.
bool repeats_before(std::string_view text, std::size_t t0, std::size_t t1) {
    const auto before = last_clause_words_before(text, t0, LOOK_BACK_WORDS);
    // The pieces after the trigger up to the first that ends with a mark:
    // only as far as that, not to the end of the text.
    std::vector<std::string> after;
    for (std::size_t i = t1; auto piece = next_word_piece(text, i, text.size());) {
        after.push_back(compare_form(piece->text));
        if (is_clause_mark(decode_before(piece->text, piece->text.size()).cp)) break;
    }
    if (after.empty()) return false;
    if (std::find(before.begin(), before.end(), after[0]) != before.end()) return true;
    for (std::size_t k = 1; k < after.size(); ++k) {
        const std::size_t len = after.size() - k;
        if (len > before.size()) continue;
        if (std::equal(after.begin() + static_cast<std::ptrdiff_t>(k), after.end(),
                       before.end() - static_cast<std::ptrdiff_t>(len)))
            return true;
    }
    return false;
}

// Whether a "no wait" match is a take-back rather than ordinary speech
// ("there is no wait at the clinic", "the no wait list").
bool no_wait_is_trigger(std::string_view text, std::size_t t0, std::size_t t1) {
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
    if (listed(JOINERS_AFTER_SPACE, word)) return !linked && repeats_before(text, t0, t1);
    if (!linked) return true;
    if (!is_pronoun(word)) return true;
    const auto before = last_clause_words_before(text, t0, LOOK_BACK_WORDS);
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

// The valid occurrence that starts first at or after `from`; the earlier
// trigger wins a tie. One walk tries every trigger at each word start, so a
// pass costs what lies before its occurrence, not the whole text once per
// trigger. An invalid occurrence is skipped as a whole, as a search that
// continues after it.
std::optional<Occurrence> choose_occurrence(std::string_view text, const std::vector<std::string>& triggers,
                                            std::size_t from) {
    // The byte each trigger can start with, ASCII case folded; 0 for a blank trigger.
    std::vector<char> first(triggers.size(), 0);
    for (std::size_t i = 0; i < triggers.size(); ++i)
        if (!utf8::trim(triggers[i]).empty()) first[i] = uni::ascii_lower(triggers[i][0]);
    std::vector<SplitPhrase> split;
    split.reserve(triggers.size());
    for (const auto& t : triggers) split.push_back(split_phrase(t));
    std::vector<std::size_t> resume(triggers.size(), 0);
    bool prev_word = from > 0 && uni::is_word_char(decode_before(text, from).cp);
    for (std::size_t pos = from; pos < text.size();) {
        auto d = decode_at(text, pos);
        if (!prev_word) {
            const char here = uni::ascii_lower(text[pos]);
            for (std::size_t i = 0; i < triggers.size(); ++i) {
                if (pos < resume[i] || first[i] == 0) continue;
                if (here != first[i] && triggers[i][0] != ' ' && triggers[i][0] != '\t' && triggers[i][0] != ',')
                    continue;
                auto end = phrase_at(text, pos, split[i]);
                if (!end) continue;
                if (no_wait_is_trigger(text, pos, *end)) return Occurrence{pos, *end};
                resume[i] = *end;
            }
        }
        prev_word = uni::is_word_char(d.cp);
        pos += d.len;
    }
    return std::nullopt;
}

// One take-back at [t0, t1): everything that decides the cut.
class TakeBack {
public:
    TakeBack(std::string_view text, Occurrence occ, const std::vector<std::string>& triggers)
        : text_(text), t0_(occ.t0), t1_(occ.t1), triggers_(triggers) {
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
        s_ = clause_start(text_, p_);
        if (has_continuation_) {
            // Every rule reads the look-back window of the clause's last
            // words and the one before it, and whether the clause holds
            // more; those seven stand for the whole clause.
            w_ = last_word_pieces(text_, s_.value_or(0), p_, LOOK_BACK_WORDS + 1);
            k_ = clause_words_after(text_, c_, text_.size(), triggers_);
            for (const auto& p : w_) wn_.push_back(compare_form(p.text));
            for (const auto& p : k_) kn_.push_back(compare_form(p.text));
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
            cut = s_ ? *s_ : (after_mark_ && before_end_ ? 0 : t0_);
        }
        return splice(cut, continuation_casing(cut));
    }

private:
    static bool holds_word_char(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            auto d = decode_at(s, i);
            if (uni::is_word_char(d.cp)) return true;
            i += d.len;
        }
        return false;
    }

    bool trigger_at(std::size_t pos) const {
        for (const auto& t : triggers_)
            if (!utf8::trim(t).empty() && phrase_at(text_, pos, t)) return true;
        return false;
    }

    bool number(std::size_t i) const { return is_number_token(wn_[i]); }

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
        if (n == 0 || m == 0 || !is_number_token(kn_[0])) return std::nullopt;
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
                if (std::equal(kn_.begin() + 1, kn_.end(), wn_.begin() + static_cast<std::ptrdiff_t>(i) + 1)) {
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

    std::size_t anchor_cut() const {
        const std::size_t n = w_.size(), m = k_.size();
        if (n == 0 || m == 0) return t0_;
        const std::size_t window_end = n > LOOK_BACK_WORDS ? n - LOOK_BACK_WORDS : 0;
        const bool k1_number = is_number_token(kn_[0]);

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
        if (before_end_ && after_mark_) return s_.value_or(0);
        return w_[n - 1].offset;
    }

    // How the first word of the continuation is to be cased at the seam.
    enum class Casing { Keep, Upper, Lower };

    Casing continuation_casing(std::size_t cut) const {
        std::string_view prefix = utf8::trim_end(text_.substr(0, cut));
        bool upper = false, keep = true;
        if (!prefix.empty() && !ends_sentence(prefix)) {
            keep = !has_continuation_ || cut >= t0_ ||
                   fewer_word_pieces(text_, cut, p_, k_.size()) || !has_sentence_end(gap_after_);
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
    const std::vector<std::string>& triggers_;
    std::size_t c_ = 0, p_ = 0;
    std::string_view gap_before_, gap_after_;
    bool before_end_ = false, after_mark_ = false, has_continuation_ = false, bare_end_ = false;
    std::optional<std::size_t> s_;
    std::vector<WordPiece> w_, k_;
    std::vector<std::string> wn_, kn_;
};

// Where the search for the next occurrence may start after a take-back that
// changed the text from `changed` on. The text before is as it was, and the
// first valid occurrence was at or after `changed`, so no valid occurrence
// lies wholly before it, except where the change decides: an occurrence that
// runs into the changed text, or a "no wait" whose test reads the words after
// it up to the end of their clause. Two clause starts back covers both.
std::size_t search_again_from(std::string_view text, std::size_t changed) {
    auto start = clause_start(text, changed);
    if (!start) return 0;
    // Back over the white space and the mark that end the clause before.
    std::size_t at = *start;
    while (at > 0 && utf8::is_white(decode_before(text, at).cp)) at -= decode_before(text, at).len;
    if (at > 0) at -= decode_before(text, at).len;
    return clause_start(text, at).value_or(0);
}

}  // namespace

std::vector<std::string> default_backtrack_triggers() {
    return {"scratch that", "delete that", "strike that", "ignore that", "no wait"};
}

BacktrackOutcome apply_backtrack(std::string_view text, const std::vector<std::string>& triggers) {
    std::string current(text);
    uint32_t applied = 0;
    std::size_t from = 0;
    while (applied < MAX_TAKE_BACKS) {
        auto occ = choose_occurrence(current, triggers, from);
        if (!occ) break;
        Splice change = TakeBack(current, *occ, triggers).run();
        current.replace(change.start, change.end - change.start, change.text);
        from = search_again_from(current, change.start);
        ++applied;
    }
    return BacktrackOutcome{tidy_spacing(current), applied};
}

}  // namespace zelmapp::transforms
