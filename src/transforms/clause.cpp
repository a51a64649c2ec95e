/*
 * Cuts UTF-8 text into clauses and words around a byte position. The backward queries step over
 * trailing marks and white space, walk back to the mark that ended the clause before, then split
 * what lies between into pieces and normalise each for comparison. The forward query hands back
 * pieces as written. Pieces are views into the caller's text, so that text must outlive them,
 * while normalised words are copies. Nothing is kept between calls.
 */
#include "transforms/clause.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {

using utf8::decode_at;
using utf8::decode_before;

bool is_clause_mark(char32_t c) {
    switch (c) {
        case '!': case ',': case '-': case '.': case ':': case ';': case '?':
        case 0x2013: case 0x2014: case 0x2026:
            return true;
        default:
            return false;
    }
}

std::size_t trim_clause_end(std::string_view text, std::size_t pos) {
    while (pos > 0) {
        auto d = decode_before(text, pos);
        if (!utf8::is_white(d.cp) && !is_clause_mark(d.cp)) break;
        pos -= d.len;
    }
    return pos;
}

// Takes the whole run of letters before `pos` and compares it in full, ignoring ASCII case, so
// "Dr" matches but "alarms" does not match through its last two letters.
bool ends_with_honorific(std::string_view text, std::size_t pos) {
    std::size_t j = pos;
    while (j > 0) {
        auto d = decode_before(text, j);
        if (!uni::is_alpha(d.cp)) break;
        j -= d.len;
    }
    std::string_view run = text.substr(j, pos - j);
    static constexpr std::array<std::string_view, 5> HONORIFICS = {"mr", "mrs", "ms", "dr", "prof"};
    for (auto h : HONORIFICS)
        if (uni::ascii_iequal(run, h)) return true;
    return false;
}

std::optional<std::size_t> clause_start(std::string_view text, std::size_t pos, std::size_t floor) {
    if (pos == 0) return std::nullopt;
    std::size_t i = pos;
    // The nearest mark that counts wins. In "Hi. Dr. Lee came" with `pos` 16, the "." ending at 7
    // is passed over because of "Dr", and the one ending at 3 gives 4, past the space.
    while (i > floor) {
        auto d = decode_before(text, i);
        if (auto at = clause_after_mark(text, i, d.cp, d.len, pos)) return at;
        i -= d.len;
    }
    return std::nullopt;
}

std::optional<std::size_t> clause_after_mark(std::string_view text, std::size_t end, char32_t cp, std::size_t len,
                                             std::size_t limit) {
    if (!is_clause_mark(cp)) return std::nullopt;
    // A mark with text right after it belongs to a word, as in "3.5" or "well-known". The size
    // test comes first so that nothing is decoded past the end of the text.
    if (end < text.size() && !utf8::is_white(decode_at(text, end).cp)) return std::nullopt;
    if (cp == '.' && ends_with_honorific(text, end - len)) return std::nullopt;
    std::size_t at = end;
    while (at < limit) {
        auto w = decode_at(text, at);
        if (!utf8::is_white(w.cp)) break;
        at += w.len;
    }
    return at;
}

// `i` is the caller's cursor: each call resumes where the last one stopped.
std::optional<WordPiece> next_word_piece(std::string_view text, std::size_t& i, std::size_t end) {
    while (i < end) {
        auto d = decode_at(text, i);
        if (utf8::is_white(d.cp)) {
            i += d.len;
            continue;
        }
        const std::size_t from = i;
        bool word = false;
        while (i < end) {
            auto e = decode_at(text, i);
            if (utf8::is_white(e.cp)) break;
            word = word || uni::is_word_char(e.cp);
            i += e.len;
        }
        // A run without a word character, such as a lone "-", is dropped and the search goes on
        // after it.
        if (word) return WordPiece{from, text.substr(from, i - from)};
    }
    return std::nullopt;
}

std::vector<WordPiece> word_pieces(std::string_view text, std::size_t start, std::size_t end) {
    std::vector<WordPiece> out;
    out.reserve(8);  // the few words of a clause's end, most often: one allocation
    // There is no step expression because next_word_piece moves `i` itself; an empty result ends
    // the loop.
    for (std::size_t i = start; auto piece = next_word_piece(text, i, end);) out.push_back(*piece);
    return out;
}

namespace {

// The white space that is one byte. An ASCII byte is never part of another
// character, even in ill-formed text, so a walk forward that starts just
// after one meets the very characters a walk from further back meets there.
bool ascii_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::vector<WordPiece> last_word_pieces(std::string_view text, std::size_t start, std::size_t end, std::size_t count) {
    if (count == 0) return {};
    std::size_t from = end;
    // Each round moves `from` back by at least one byte or finds it at `start`, so the loop ends.
    // For "a b - c" and a `count` of 2, the first round stops at "-" and finds only "c"; the
    // second reaches "a" and finds three pieces.
    for (;;) {
        // Back over `count` more runs between one-byte white space; a run
        // may hold no word character, or several pieces, so the walk forward
        // decides, and steps further back when it found too few.
        for (std::size_t runs = 0; runs < count && from > start; ++runs) {
            while (from > start && ascii_white(text[from - 1])) --from;
            while (from > start && !ascii_white(text[from - 1])) --from;
        }
        auto pieces = word_pieces(text, from, end);
        if (pieces.size() >= count || from == start) {
            // Pieces are in text order, so the surplus is at the front: "a", "b", "c" becomes "b",
            // "c".
            if (pieces.size() > count) pieces.erase(pieces.begin(), pieces.end() - static_cast<std::ptrdiff_t>(count));
            return pieces;
        }
    }
}

bool fewer_word_pieces(std::string_view text, std::size_t start, std::size_t end, std::size_t limit) {
    std::size_t n = 0;
    // `n < limit` is tested first, so no piece beyond the limit is looked for, and a limit of 0
    // gives false at once.
    for (std::size_t i = start; n < limit && next_word_piece(text, i, end);) ++n;
    return n < limit;
}

std::string compare_form(std::string_view word) {
    // Most words are ASCII: their edges off and lower-cased in one copy.
    if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Only the edges are trimmed, so "Don't," becomes "don't". A word with no word characters
        // makes `i` and `j` meet and gives an empty string.
        std::size_t i = 0, j = word.size();
        while (i < j && !uni::is_word_char(static_cast<unsigned char>(word[i]))) ++i;
        while (j > i && !uni::is_word_char(static_cast<unsigned char>(word[j - 1]))) --j;
        std::string out(word.substr(i, j - i));
        for (char& c : out) c = uni::ascii_lower(c);
        return out;
    }
    std::string w = normalize_word(word);
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size();) {
        auto d = decode_at(w, i);
        // The apostrophe shrinks from three bytes to one and the rest is copied unchanged, so the
        // reserved size is enough.
        if (d.cp == 0x2019)
            out.push_back('\'');
        else
            out.append(w, i, d.len);
        i += d.len;
    }
    return out;
}

std::vector<std::string> clause_words_before(std::string_view text, std::size_t pos) {
    // Trimming must come before clause_start. In "Go. Stop, " with `pos` 10, `end` becomes 8 and
    // the clause starts at 4, giving "stop"; untrimmed, the comma itself would count as the last
    // mark and leave an empty clause.
    const std::size_t end = trim_clause_end(text, pos);
    const std::size_t start = clause_start(text, end).value_or(0);
    std::vector<std::string> out;
    for (const auto& piece : word_pieces(text, start, end)) out.push_back(compare_form(piece.text));
    return out;
}

std::vector<std::string> last_clause_words_before(std::string_view text, std::size_t pos, std::size_t count) {
    const std::size_t end = trim_clause_end(text, pos);
    // `count` limits the pieces taken, not this search, which still walks back to the previous
    // mark or to the beginning of the text.
    const std::size_t start = clause_start(text, end).value_or(0);
    std::vector<std::string> out;
    for (const auto& piece : last_word_pieces(text, start, end, count)) out.push_back(compare_form(piece.text));
    return out;
}

std::vector<WordPiece> clause_words_after(std::string_view text, std::size_t start, std::size_t end,
                                          const std::vector<std::string>& triggers) {
    // The triggers are tried only where a run of non-white characters begins, and on text cut at
    // `end`, so a phrase reaching past `end` is not seen whole. A trigger right at `start` gives
    // an empty result.
    return clause_words_until(text, start, end, [&](std::string_view range, std::size_t i) {
        for (const auto& t : triggers)
            if (phrase_at(range, i, t)) return true;
        return false;
    });
}

bool is_number_token(std::string_view word) {
    bool digit = false, only = !word.empty();
    for (char c : word) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != ',' && c != '.')
            only = false;
    }
    // "1,250.5" passes here. A token with other characters, or with no digit, such as ",", is left
    // to the number-word parser.
    if (digit && only) return true;
    auto parsed = parse_number_words(word);
    // Number words that parse with an ordinal part are refused, so only cardinals count.
    return parsed && parsed->ordinal.empty();
}

}  // namespace zelmapp::transforms
