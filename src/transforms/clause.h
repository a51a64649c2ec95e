// Clauses for the take-back rules: where the clause before a trigger phrase
// begins, which words it holds, and which words follow a trigger up to the
// end of the next clause. Pure functions over UTF-8 with byte positions on
// character boundaries; they never change the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "transforms/unicode.h"

namespace zelmapp::transforms {

// "!", ",", "-", ".", ":", ";", "?", en dash, em dash and the ellipsis character.
bool is_clause_mark(char32_t c);

// The position reached by stepping back over white space and clause marks.
std::size_t trim_clause_end(std::string_view text, std::size_t pos);

// The start of the clause holding `pos`: just after the last mark before it
// that is followed by white space or the end (a "." after an honorific does
// not count), with white space skipped up to `pos`. Nothing when no mark ends
// a clause before it. Only marks that end after `floor` are looked for.
std::optional<std::size_t> clause_start(std::string_view text, std::size_t pos, std::size_t floor = 0);

// Whether the letters just before `pos` spell "mr", "mrs", "ms", "dr" or "prof".
bool ends_with_honorific(std::string_view text, std::size_t pos);

// Whether the character `cp`, `len` bytes ending at `end`, ends a clause as
// clause_start counts it; if so, where the next clause starts: past the white
// space after it, up to `limit`.
std::optional<std::size_t> clause_after_mark(std::string_view text, std::size_t end, char32_t cp, std::size_t len,
                                             std::size_t limit);

// A run of non-white-space characters holding at least one word character.
struct WordPiece {
    std::size_t offset = 0;
    std::string_view text;
};

std::vector<WordPiece> word_pieces(std::string_view text, std::size_t start, std::size_t end);

// The next such piece at or after `i` and before `end`, with `i` moved past
// it; nothing, with `i` at `end`, when none is left.
std::optional<WordPiece> next_word_piece(std::string_view text, std::size_t& i, std::size_t end);

// The last `count` of word_pieces(text, start, end) (all of them when there
// are fewer), found from `end` back: the cost is that of the pieces taken,
// not of everything from `start`.
std::vector<WordPiece> last_word_pieces(std::string_view text, std::size_t start, std::size_t end, std::size_t count);

// Whether word_pieces(text, start, end) holds fewer than `limit` pieces,
// counting no further than `limit`.
bool fewer_word_pieces(std::string_view text, std::size_t start, std::size_t end, std::size_t limit);

// The word normalised for comparison: edge punctuation off, lower-cased,
// the typographic apostrophe made plain.
std::string compare_form(std::string_view word);

// The normalised words of the clause that ends at `pos`.
std::vector<std::string> clause_words_before(std::string_view text, std::size_t pos);

// The last `count` of clause_words_before(text, pos), found from `pos` back.
std::vector<std::string> last_clause_words_before(std::string_view text, std::size_t pos, std::size_t count);

// The pieces from `start`, up to the end of the next clause or the next
// trigger phrase, as written.
std::vector<WordPiece> clause_words_after(std::string_view text, std::size_t start, std::size_t end,
                                          const std::vector<std::string>& triggers);

// The same with the trigger phrases asked of `at_trigger(range, i)`, which
// answers whether one stands at `i` of the text cut at `end`.
template <class AtTrigger>
std::vector<WordPiece> clause_words_until(std::string_view text, std::size_t start, std::size_t end,
                                          AtTrigger&& at_trigger) {
    std::vector<WordPiece> out;
    out.reserve(8);  // the few words of a clause, most often: one allocation
    const std::string_view range = text.substr(0, end);
    std::size_t i = start;
    while (i < end) {
        auto d = utf8::decode_at(range, i);
        if (utf8::is_white(d.cp)) {
            i += d.len;
            continue;
        }
        if (at_trigger(range, i)) return out;
        const std::size_t from = i;
        bool word = false, mark = false;
        char32_t last = 0;
        while (i < end) {
            auto e = utf8::decode_at(range, i);
            if (utf8::is_white(e.cp)) break;
            word = word || uni::is_word_char(e.cp);
            mark = mark || is_clause_mark(e.cp);
            last = e.cp;
            i += e.len;
        }
        if (!word) {
            if (mark) return out;
            continue;
        }
        out.push_back(WordPiece{from, range.substr(from, i - from)});
        if (is_clause_mark(last)) return out;
    }
    return out;
}

// A plain number: digits with "," and ".", or cardinal number words.
bool is_number_token(std::string_view word);

}  // namespace zelmapp::transforms
