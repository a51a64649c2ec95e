// Spacing tidy, letter case and the snippet-trigger tests.
#include "base/utf8.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {

using utf8::decode_at;
using utf8::decode_before;

namespace {

// Full stops, exclamation and question marks are left out, so "..." and "?!" keep all their marks.
constexpr bool is_attaching(char c) { return c == ',' || c == ':' || c == ';'; }
constexpr bool is_sentence_mark(char c) {
    return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

// The byte length of the run of letters at the start of `text`.
std::size_t leading_letters(std::string_view text, bool (*test)(char32_t), bool& all_pass, std::size_t& count) {
    std::size_t i = 0;
    all_pass = true;
    count = 0;
    while (i < text.size()) {
        auto d = decode_at(text, i);
        if (!uni::is_alpha(d.cp)) break;
        // The first letter is not tested, since the callers judge it themselves. For "iPhone" the
        // "P" clears `all_pass`; a single letter leaves it true.
        if (count > 0 && !test(d.cp)) all_pass = false;
        ++count;
        i += d.len;
    }
    return i;
}

// A plain function, to fit the function pointer that `leading_letters` takes.
bool lower_test(char32_t c) { return uni::is_lower(c); }

// Words of a text: maximal runs of word characters, ASCII-lower-cased.
std::vector<std::string> ascii_lower_words(std::string_view text) {
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t i = 0; i < text.size();) {
        auto d = decode_at(text, i);
        if (uni::is_word_char(d.cp)) {
            // Only ASCII letters are lowered and other bytes stay as they are, so "É" and "é"
            // remain different in later comparisons.
            for (std::size_t k = 0; k < d.len; ++k) cur.push_back(uni::ascii_lower(text[i + k]));
        } else if (!cur.empty()) {
            words.push_back(std::move(cur));
            // A moved-from string has no guaranteed content, so it is cleared before reuse.
            cur.clear();
        }
        i += d.len;
    }
    // Text that ends inside a word has no following separator to store it.
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

}  // namespace

std::string tidy_spacing(std::string_view text) {
    // 1. Every run of white space becomes one space.
    std::string flat;
    flat.reserve(text.size());
    bool in_space = false;
    for (std::size_t i = 0; i < text.size();) {
        auto d = decode_at(text, i);
        if (utf8::is_white(d.cp)) {
            if (!in_space) flat.push_back(' ');
            // The flag carries over from one character to the next, so a mix of tabs, line breaks
            // and spaces yields one space.
            in_space = true;
        } else {
            flat.append(text.substr(i, d.len));
            in_space = false;
        }
        i += d.len;
    }
    // 2. Marks close up to the word before them; a doubled attaching mark goes.
    std::string out;
    out.reserve(flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) {
        char c = flat[i];
        if (is_attaching(c)) {
            std::size_t end = out.size();
            while (end > 0 && out[end - 1] == ' ') --end;
            // The mark is dropped when nothing but spaces precedes it or when another attaching
            // mark does. The first one wins: "a , ; b" becomes "a, b".
            if (end == 0 || is_attaching(out[end - 1])) continue;
            if (!out.empty() && out.back() == ' ') out.pop_back();
            out.push_back(c);
        } else if (c == ' ') {
            // Looks ahead in `flat`, where runs are already single spaces, so checking one
            // character is enough to turn "end ." into "end.".
            if (i + 1 < flat.size() && is_sentence_mark(flat[i + 1])) continue;
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    // 3. No white space or marks at the start, no white space at the end.
    std::size_t start = 0;
    while (start < out.size() && (out[start] == ' ' || is_sentence_mark(out[start]))) ++start;
    // Bounded by `start`, so text made only of marks and spaces gives an empty string.
    std::size_t end = out.size();
    while (end > start && out[end - 1] == ' ') --end;
    return out.substr(start, end - start);
}

std::string capitalize_first_letter(std::string_view text) {
    if (text.empty()) return std::string(text);
    auto first = decode_at(text, 0);
    if (!uni::is_alpha(first.cp) || !uni::is_lower(first.cp)) return std::string(text);
    bool all_lower = true;
    std::size_t count = 0;
    leading_letters(text, lower_test, all_lower, count);
    // A later capital in the first word means deliberate casing, so "iPhone" stays while "hello"
    // becomes "Hello".
    if (!all_lower) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    // Appended rather than written in place, because the upper-case form can take a different
    // number of bytes.
    uni::append_upper(out, first.cp);
    out.append(text.substr(first.len));
    return out;
}

std::string decapitalize_first_word(std::string_view text) {
    if (text.empty()) return std::string(text);
    auto first = decode_at(text, 0);
    if (!uni::is_alpha(first.cp) || !uni::is_upper(first.cp)) return std::string(text);
    bool rest_lower = true;
    std::size_t count = 0;
    leading_letters(text, lower_test, rest_lower, count);
    if (count < 2 || !rest_lower) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    uni::append_lower(out, first.cp);
    out.append(text.substr(first.len));
    return out;
}

std::string lowercase_first_letter(std::string_view text) {
    // Passes over leading quotes, digits and spaces to reach the first letter. Unlike
    // `decapitalize_first_word` it ignores the rest of the word, so "NASA" becomes "nASA".
    for (std::size_t i = 0; i < text.size();) {
        auto d = decode_at(text, i);
        if (uni::is_alpha(d.cp)) {
            std::string out(text.substr(0, i));
            uni::append_lower(out, d.cp);
            out.append(text.substr(i + d.len));
            return out;
        }
        i += d.len;
    }
    return std::string(text);
}

bool starts_with_snippet_trigger(std::string_view text, std::size_t pos, const std::vector<Snippet>& snippets) {
    for (const auto& s : snippets)
        for (const auto& v : snippet_variants(s.trigger)) {
            // Edge punctuation is removed from the variant so that text without it still matches,
            // and a variant with nothing left is skipped.
            std::string_view core = strip_edge_punct(v);
            if (!core.empty() && matches_at(text, pos, core, true, true).matched) return true;
        }
    return false;
}

// Gives one word list per variant. Build it once when checking many spans against the same
// snippets.
TriggerWords snippet_trigger_words(const std::vector<Snippet>& snippets) {
    TriggerWords out;
    for (const auto& s : snippets)
        for (const auto& v : snippet_variants(s.trigger)) out.push_back(ascii_lower_words(v));
    return out;
}

bool words_in_snippet_trigger(std::string_view span, const TriggerWords& triggers) {
    if (triggers.empty()) return false;
    auto words = ascii_lower_words(span);
    // Without this a span with no words would match the first trigger, as the loop below would
    // have nothing to compare.
    if (words.empty()) return false;
    for (const auto& vw : triggers) {
        if (vw.size() < words.size()) continue;
        // Slides the span along the trigger, and the words must be adjacent and in order: "off
        // now" is found in "sign off now" at position 1, "sign now" is not found.
        for (std::size_t at = 0; at + words.size() <= vw.size(); ++at) {
            bool all = true;
            for (std::size_t k = 0; k < words.size() && all; ++k) all = vw[at + k] == words[k];
            if (all) return true;
        }
    }
    return false;
}

// Splits every trigger again on each call; the overload taking `TriggerWords` avoids that.
bool words_in_snippet_trigger(std::string_view span, const std::vector<Snippet>& snippets) {
    return words_in_snippet_trigger(span, snippet_trigger_words(snippets));
}

std::optional<std::string_view> last_word(std::string_view text) {
    std::size_t j = text.size();
    while (j > 0) {
        auto d = decode_before(text, j);
        if (!uni::is_word_char(d.cp)) break;
        j -= d.len;
    }
    // The text must end in a word character, so "hello." gives no word. Otherwise the result is a
    // view into `text` and lives only as long as that does.
    if (j == text.size()) return std::nullopt;
    return text.substr(j);
}

std::string normalize_word(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size()) {
        auto d = decode_at(word, i);
        if (uni::is_word_char(d.cp)) break;
        i += d.len;
    }
    std::size_t j = word.size();
    // Stops at `i`, so a word of pure punctuation becomes empty. Marks inside stay: "(Don't),"
    // gives "don't".
    while (j > i) {
        auto d = decode_before(word, j);
        if (uni::is_word_char(d.cp)) break;
        j -= d.len;
    }
    return uni::to_lower(word.substr(i, j - i));
}

bool keeps_period(std::string_view written) {
    std::string_view t = utf8::trim_end(written);
    // Walks back to the last white space, so only the final token is judged.
    std::size_t j = t.size();
    while (j > 0) {
        auto d = decode_before(t, j);
        if (utf8::is_white(d.cp)) break;
        j -= d.len;
    }
    std::string_view word = t.substr(j);
    if (word.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    // The `<=` lets an empty piece after a closing dot be examined too, and an empty piece fails
    // the letter count below.
    while (start <= word.size()) {
        std::size_t cut = word.find('.', start);
        if (cut == std::string_view::npos) cut = word.size();
        std::string_view piece = word.substr(start, cut - start);
        std::size_t letters = 0;
        for (std::size_t i = 0; i < piece.size();) {
            auto d = decode_at(piece, i);
            // A digit or sign in any piece rules the token out, so "3.5" is refused.
            if (!uni::is_alpha(d.cp)) return false;
            ++letters;
            i += d.len;
        }
        // Each piece between dots must have one or two letters: "e.g" passes with "e" and "g",
        // while "example.com" fails on its first piece.
        if (letters < 1 || letters > 2) return false;
        start = cut + 1;
    }
    return true;
}

}  // namespace zelmapp::transforms
