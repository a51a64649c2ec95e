// Clause boundaries: where the clause before a take-back begins, its words,
// and the words that follow a trigger.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "transforms/clause.h"

namespace zelmapp::transforms {
namespace {

// Drops the offsets so that pieces compare with plain strings; tests that care about offsets check
// them separately.
std::vector<std::string> texts(const std::vector<WordPiece>& pieces) {
    std::vector<std::string> out;
    for (const auto& p : pieces) out.emplace_back(p.text);
    return out;
}

// No value means that no clause boundary stands before the position. The dot of an honorific, a
// mark inside "3.5" or "a,b" and the hyphen of "well-known" are no boundaries, while a hyphen
// standing alone is one.
TEST(ClauseStart, Cases) {
    struct Case {
        const char* text;
        const char* from;  // the clause start is asked at this word, or the end when empty
        // Despite its name this is the whole rest of the text from the clause start, because the
        // check compares it with everything after the offset found.
        std::optional<const char*> start_word;
    } cases[] = {
        {"We met Dr. Smith today, at noon", "", "at noon"},
        {"We met Dr. Smith today, at noon", "today", std::nullopt},
        {"Buy milk - no wait", "", "no wait"},
        {"a well-known fact", "", std::nullopt},
        {"Mrs. Jones came", "", std::nullopt},
        {"It is 3.5 or a,b", "", std::nullopt},
        {"One. Two", "", "Two"},
    };
    for (const auto& c : cases) {
        std::string_view text = c.text;
        // The first place where the word occurs is taken, so it must be present in the text and
        // not occur earlier in it.
        std::size_t pos = *c.from ? text.find(c.from) : text.size();
        auto got = clause_start(text, pos);
        if (!c.start_word) {
            EXPECT_FALSE(got.has_value()) << c.text << " @" << c.from;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(text.substr(*got), *c.start_word) << c.text;
    }
    EXPECT_FALSE(clause_start("anything", 0).has_value());
}

TEST(ClauseStart, SkipsWhiteSpaceButNotPastThePosition) {
    std::string_view text = "One.   ";
    // The dot is at byte 3 and spaces fill bytes 4 to 6. Skipping them would lead to 7, but the
    // position asked for caps the result at 6.
    EXPECT_EQ(clause_start(text, 6), 6u);
    EXPECT_EQ(clause_start(text, text.size()), text.size());
}

// Positions are byte offsets, and the long dash and the ellipsis take three bytes each, so the
// size is measured instead of written out. Text made only of marks and spaces trims down to 0.
TEST(TrimClauseEnd, StepsBackOverMarksAndSpace) {
    EXPECT_EQ(trim_clause_end("milk, — ", std::string_view("milk, — ").size()), 4u);
    EXPECT_EQ(trim_clause_end("…, ", std::string_view("…, ").size()), 0u);
    EXPECT_EQ(trim_clause_end("abc", 3), 3u);
}

// The position is where the dot would stand. The whole run of letters before it must be the
// honorific, in either case: "Drs" fails, and "2dr" cut at 2 leaves only "d".
TEST(Honorific, LettersBeforeThePosition) {
    EXPECT_TRUE(ends_with_honorific("Dr", 2));
    EXPECT_TRUE(ends_with_honorific("see PROF", 8));
    EXPECT_FALSE(ends_with_honorific("Drs", 3));
    EXPECT_FALSE(ends_with_honorific("2dr", 2));
    EXPECT_TRUE(ends_with_honorific("2dr", 3));  // a digit ends the run
}

TEST(WordPieces, KeepsPiecesWithAWordCharacter) {
    // The hyphen-minus is a word character; the ellipsis and comma are not.
    std::string_view text = "a  -- b, … ,, c’d";
    auto pieces = word_pieces(text, 0, text.size());
    EXPECT_EQ(texts(pieces), (std::vector<std::string>{"a", "--", "b,", "c’d"}));
    EXPECT_EQ(pieces[1].offset, 3u);
    // The end cuts a piece: byte 7 is the comma after "b", so the piece comes back without it.
    EXPECT_EQ(texts(word_pieces(text, 1, 7)), (std::vector<std::string>{"--", "b"}));
}

// The last pieces are found from the end back; they must be the very pieces
// (text and offset) a walk from the start ends with, also where a run between
// one-byte spaces holds no word character, several pieces (split by wider
// white space) or ill-formed bytes, and where the end cuts a piece.
TEST(LastWordPieces, AreTheTailOfTheWholeWalk) {
    const std::string_view texts_[] = {
        "a  -- b, … ,, c’d",
        "one … … … … … … two",
        "x\u3000y\u00a0z w\u2003v u t",
        "\xff\xfe \xc3 word \xe2\x80 next \xf0\x9f\x98 tail",
        "   lead and trail   ",
        "-- -- -- , , , ; ; a",
        "",
    };
    for (std::string_view text : texts_) {
        // Each start and end is tried byte by byte, which also places the limits inside multi-byte
        // characters.
        for (std::size_t start = 0; start <= text.size(); ++start) {
            for (std::size_t end = start; end <= text.size(); ++end) {
                const auto all = word_pieces(text, start, end);
                // Zero asks for nothing, and 40 is more than any of these texts can hold, so both
                // ends of the count are covered.
                for (std::size_t count : {0u, 1u, 2u, 3u, 7u, 40u}) {
                    const auto got = last_word_pieces(text, start, end, count);
                    const std::size_t take = std::min(count, all.size());
                    // Stops here on a wrong size, because the loop below indexes the result up to
                    // this count.
                    ASSERT_EQ(got.size(), take) << text << " [" << start << ", " << end << ") last " << count;
                    for (std::size_t i = 0; i < take; ++i) {
                        // With five pieces and a count of two, these are pieces 3 and 4, in
                        // reading order.
                        const WordPiece& want = all[all.size() - take + i];
                        EXPECT_EQ(got[i].offset, want.offset) << text << " [" << start << ", " << end << ")";
                        EXPECT_EQ(got[i].text, want.text) << text << " [" << start << ", " << end << ")";
                    }
                    // The comparison is strict: with three pieces, a count of 3 gives false and 7
                    // gives true.
                    EXPECT_EQ(fewer_word_pieces(text, start, end, count), all.size() < count)
                        << text << " [" << start << ", " << end << ") " << count;
                }
            }
        }
    }
}

// Without stepping over the comma after "office" first, the clause would begin right there and
// hold no words. The words come back in their compare form, lower-cased and with a straight
// apostrophe, also outside ASCII.
TEST(ClauseWordsBefore, StepsOverTheTrailingMarkFirst) {
    std::string_view text = "Send it to Jon’s office, scratch that";
    EXPECT_EQ(clause_words_before(text, text.find("scratch")),
              (std::vector<std::string>{"send", "it", "to", "jon's", "office"}));
    std::string_view other = "Stop. ÄRGER Ölbad’s now";
    EXPECT_EQ(clause_words_before(other, other.size()), (std::vector<std::string>{"ärger", "ölbad's", "now"}));
}

TEST(ClauseWordsBefore, TheLastOnesAreTheTailOfTheWholeClause) {
    std::string_view text = "Well. We met Dr. Smith at the old, busy café on Friday – scratch that";
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        // Positions inside the é or the dash are skipped, since this check asks only about whole
        // characters.
        if (!utf8::is_boundary(text, pos)) continue;
        const auto all = clause_words_before(text, pos);
        for (std::size_t count : {1u, 3u, 6u, 20u}) {
            const std::size_t take = std::min(count, all.size());
            EXPECT_EQ(last_clause_words_before(text, pos, count),
                      std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(take), all.end()))
                << "at " << pos << ", last " << count;
        }
    }
}

// ASCII words take a shorter way to the same form as the rest: the edges
// that are no word character off, the letters lower-cased.
TEST(CompareForm, EdgesOffLettersLowered) {
    // Hyphens and apostrophes count as word characters, so they survive even at the edges, as in
    // "-well-" and "'90s". A word of marks alone becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Friday.", "friday"},       {"\"Quoted\"", "quoted"},  {"?!", ""},
        {"-well-", "-well-"},        {"(x)", "x"},               {"Don't!", "don't"},
        {"'90s", "'90s"},            {"3.5,", "3.5"},            {"ÄRGER,", "ärger"},
        {"Jon’s.", "jon's"},         {"„Café“", "café"},         {"…", ""},
    };
    for (const auto& [word, form] : cases) EXPECT_EQ(compare_form(word), form) << word;
}

// The word that carries the closing mark is still returned, mark included ("Friday.", and "--"
// standing alone), and nothing after it. A mark before the first word gives an empty list, and a
// lone quote is passed over without ending the clause.
TEST(ClauseWordsAfter, StopsAtTheClauseEndOrATrigger) {
    const std::vector<std::string> triggers = {"scratch that", "no wait"};
    auto after = [&](std::string_view t) { return texts(clause_words_after(t, 0, t.size(), triggers)); };
    EXPECT_EQ(after("Friday. Then lunch"), (std::vector<std::string>{"Friday."}));
    EXPECT_EQ(after(", Friday"), std::vector<std::string>{});
    EXPECT_EQ(after("at 6 no wait at 7"), (std::vector<std::string>{"at", "6"}));
    EXPECT_EQ(after("\"quoted\" words -- more"), (std::vector<std::string>{"\"quoted\"", "words", "--"}));
    EXPECT_EQ(after("one … two"), (std::vector<std::string>{"one"}));
    EXPECT_EQ(after("a \" b"), (std::vector<std::string>{"a", "b"}));
}

// Cardinals count, in digits or spelled out; ordinals do not, nor does a token with separators but
// no digit.
TEST(NumberToken, Cases) {
    for (const char* yes : {"1,250.75", "12", "twenty-one", "seven"}) EXPECT_TRUE(is_number_token(yes)) << yes;
    for (const char* no : {"1st", "first", "", "7th", "x2", "seventh", ",."}) EXPECT_FALSE(is_number_token(no)) << no;
}

}  // namespace
}  // namespace zelmapp::transforms
