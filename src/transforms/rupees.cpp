// Rupee amounts: speech models write an amount said in rupees with a dollar
// sign and the currency word after it ("$5 lakh rupees"); it becomes "₹5 lakh".
#include <array>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"

namespace zelmapp::transforms {
namespace {

// Compared with a whole run of letters, so the plural and short forms each need an entry of their
// own.
constexpr std::array<std::string_view, 10> SCALE_WORDS = {"hundred", "thousand", "lakh",    "lakhs",   "lac",
                                                          "lacs",    "crore",    "crores",  "million", "billion"};
// Tried in this order. "rs." has to come before "rs": a dot is allowed to follow "rs", so "rs"
// would match first and leave the abbreviation's dot behind in the text.
constexpr std::array<std::string_view, 5> RUPEE_WORDS = {"rupees", "rupee", "rs.", "rs", "inr"};
constexpr std::string_view RUPEE_SIGN = "\xE2\x82\xB9";  // U+20B9

// The bounds test comes first, so callers may pass an index at or past the end.
bool is_digit_at(std::string_view s, std::size_t i) { return i < s.size() && uni::is_ascii_digit(s[i]); }

std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (is_digit_at(s, i)) ++i;
    return i;
}

bool is_letter(char32_t c) { return uni::is_alpha(c); }
bool is_letter_or_digit(char32_t c) { return uni::is_alnum(c); }

// The end of the amount that starts with the digit at `i`.
std::size_t read_amount(std::string_view s, std::size_t i) {
    // Comma groups may have any length, so "1,00,000.50" is read whole. A comma or point counts
    // only with a digit right after it, which leaves the full stop of "$5." outside the amount.
    i = skip_digits(s, i);
    while (i + 1 < s.size() && s[i] == ',' && is_digit_at(s, i + 1)) i = skip_digits(s, i + 1);
    if (i + 1 < s.size() && s[i] == '.' && is_digit_at(s, i + 1)) i = skip_digits(s, i + 1);
    return i;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// The end of a run of letters starting at `i`.
std::size_t letters_end(std::string_view s, std::size_t i) {
    // Returns `i` itself when no letter stands there. Whole code points are decoded, so an
    // accented letter extends the run and keeps it from passing as a scale word.
    while (i < s.size()) {
        auto d = utf8::decode_at(s, i);
        if (!is_letter(d.cp)) break;
        i += d.len;
    }
    return i;
}

bool is_scale_word(std::string_view w) {
    for (auto scale : SCALE_WORDS)
        if (uni::ascii_iequal(w, scale)) return true;
    return false;
}

// Whether a rupee word ending at `end` stands on its own.
bool rupee_word_ends(std::string_view s, std::size_t end) {
    if (end >= s.size()) return true;
    auto d = utf8::decode_at(s, end);
    if (!is_letter_or_digit(d.cp)) {
        // A hyphen or slash may join the word to another, so the character after it decides:
        // "rs/-" is accepted, while "rupee-based" is refused. Both signs are one byte, hence `end
        // + 1`.
        if (d.cp != '-' && d.cp != '/') return true;
        std::size_t after = end + 1;
        return after >= s.size() || !is_letter_or_digit(utf8::decode_at(s, after).cp);
    }
    return false;
}

// Whether the "." of "rs." ending at `dot` ends a sentence.
bool period_ends_sentence(std::string_view s, std::size_t dot) {
    std::size_t i = dot + 1;
    if (i >= s.size()) return true;
    bool saw_white = false, line_break = false;
    while (i < s.size()) {
        auto d = utf8::decode_at(s, i);
        if (!utf8::is_white(d.cp)) break;
        saw_white = true;
        if (uni::is_line_break(d.cp)) line_break = true;
        i += d.len;
    }
    // With nothing but white space left, or a line break before the next word, the dot closes a
    // sentence whatever follows.
    if (i >= s.size() || line_break) return true;
    if (!saw_white) return false;
    char32_t c = utf8::decode_at(s, i).cp;
    // After plain spaces a capital letter decides: "rs. Then" ends a sentence, "rs. today" does
    // not.
    return (c >= 'A' && c <= 'Z') || (c > 0xBF && uni::is_upper(c));
}

// Removes the "$" and "₹" signs at the end of `out`.
void drop_trailing_signs(std::string& out) {
    // Loops because signs can be stacked in either order; for "₹$5 rupees" the "₹" is already in
    // `out` and would otherwise appear twice.
    for (;;) {
        if (!out.empty() && out.back() == '$') {
            out.pop_back();
        } else if (out.size() >= 3 && std::string_view(out).substr(out.size() - 3) == RUPEE_SIGN) {
            out.resize(out.size() - 3);
        } else {
            return;
        }
    }
}

}  // namespace

RupeeOutcome rewrite_rupee_amounts(std::string_view text) {
    RupeeOutcome r;
    if (text.find('$') == std::string_view::npos) {
        r.text = std::string(text);
        return r;
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        // Copying byte by byte keeps multi-byte characters whole, since the byte for "$" does not
        // occur inside a UTF-8 sequence.
        if (text[i] != '$' || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        if (!is_digit_at(text, i + 1)) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t amount_start = i + 1;
        std::size_t amount_end = read_amount(text, amount_start);
        // Scale words after the amount.
        for (;;) {
            std::size_t w = skip_spaces(text, amount_end);
            // A scale word needs at least one space before it. `amount_end` moves only past
            // accepted words, so "$2 lakh crore rupees" takes in both and a failed try leaves the
            // end where it was.
            if (w == amount_end) break;
            std::size_t we = letters_end(text, w);
            if (we == w || !is_scale_word(text.substr(w, we - w))) break;
            amount_end = we;
        }
        // A rupee word after one or more spaces.
        std::size_t w = skip_spaces(text, amount_end);
        std::size_t word_end = 0;
        std::string_view accepted;
        if (w > amount_end) {
            for (auto rupee : RUPEE_WORDS) {
                if (w + rupee.size() > text.size() || !uni::ascii_iequal(text.substr(w, rupee.size()), rupee)) continue;
                if (!rupee_word_ends(text, w + rupee.size())) continue;
                accepted = rupee;
                word_end = w + rupee.size();
                break;
            }
        }
        // Without a rupee word this is a real dollar amount, so "$5 million" is copied as written,
        // sign included.
        if (accepted.empty()) {
            out.append(text.substr(i, amount_end - i));
            i = amount_end;
            continue;
        }
        // Must run before the new sign is appended, or it would remove that one as well.
        drop_trailing_signs(out);
        out.append(RUPEE_SIGN);
        // The slice ends at `amount_end`, so the spaces before the rupee word go along with the
        // word, while the scale words keep their own spelling.
        out.append(text.substr(amount_start, amount_end - amount_start));
        ++r.rewritten;
        // The dot was consumed as part of "rs.", so it is put back when it also closed the
        // sentence: "$5 rs. Then" gives "₹5. Then".
        if (accepted == "rs.") {
            if (period_ends_sentence(text, word_end - 1)) out.push_back('.');
        }
        i = word_end;
    }
    r.text = std::move(out);
    return r;
}

}  // namespace zelmapp::transforms
