// Spoken numbers to digits: the grammar, connectors, percent, ordinals,
// scales and the places where words stay words.
#include <gtest/gtest.h>

#include "transforms/stages.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

namespace {

// Runs the stage and keeps just the text. The edit list that comes with it is needed to move marks
// made by earlier stages, and is checked further down.
std::string numbers(const std::string& text, const std::vector<CorrectionMark>& marks = {},
                    const std::vector<Snippet>& snippets = {}) {
    return convert_spoken_numbers(text, marks, snippets).text;
}

}  // namespace

// A run of number words converts only when the whole run makes one number: "two thousand and five"
// is 2 x 1000 + 5 = 2005, but "nineteen eighty four" and "twenty twenty" do not join up, so all
// their words stay. Small numbers need company to become digits: "pick five, six" stays, while
// "pick five, six, seventy" gives 5, 6, 70.
TEST(SpokenNumbers, Conversions) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        // Runs and the grammar.
        {"I have twenty five apples", "I have 25 apples"},
        {"I have twenty-five", "I have 25"},
        {"in two thousand and five", "in 2005"},
        {"take one hundred and five", "take 105"},
        {"in two thousand twenty four", "in 2024"},
        {"about twelve hundred", "about twelve hundred"},
        {"in nineteen eighty four", "in nineteen eighty four"},
        {"say one two three", "say one two three"},
        {"say twenty twenty", "say twenty twenty"},
        {"a hundred and a thousand", "a hundred and a thousand"},
        // Scales.
        {"about ten thousand", "about 10,000"},
        {"about five million", "about 5 million"},
        {"about one million two hundred thousand", "about 1,200,000"},
        {"about three billion", "about 3 billion"},
        {"about one hundred thousand", "about 100,000"},
        {"about five hundred million", "about 500 million"},
        {"spent one thousand five hundred", "spent 1500"},
        // Percent.
        {"about five percent", "about 5%"},
        {"five percent", "five percent"},  // opens the text
        {"up one hundred percent", "up 100%"},
        {"up 5 per cent", "up 5%"},
        {"up 7 percent and 8", "up 7% and 8"},
        // Ordinals.
        {"the twenty first of May", "the 21st of May"},
        {"the eleventh", "the 11th"},
        {"the one hundredth time", "the 100th time"},
        {"my twenty second birthday", "my twenty second birthday"},
        {"the third time", "the third time"},
        {"a month ago", "a month ago"},
        // Small numbers alone and at sentence starts.
        {"I have five apples", "I have five apples"},
        {"one of them", "one of them"},
        {"Twenty people came.", "Twenty people came."},
        {"we left. twenty stayed", "we left. twenty stayed"},
        {"ok?\ntwenty stayed", "ok?\ntwenty stayed"},
        {"- twenty items", "- twenty items"},
        {"(\"twenty\" is a lot)", "(\"twenty\" is a lot)"},
        {"Five to ten people came.", "Five to ten people came."},
        // Connectors.
        {"between five and ten", "between 5 and 10"},
        {"odds of ten to one", "odds of 10 to one"},
        {"count one to ten", "count 1 to 10"},
        {"five or six", "five or six"},
        {"pages five through twenty", "pages 5 through 20"},
        {"ages five - twelve", "ages 5 - 12"},
        {"pick five, six", "pick five, six"},
        {"pick five, six, seventy", "pick 5, 6, 70"},
        {"pick five, six and twelve", "pick 5, 6 and 12"},
        {"five and twenty blackbirds", "five and twenty blackbirds"},
        {"got twenty, five", "got 20, five"},
        {"sat at twenty. Five more", "sat at 20. Five more"},
        // Neighbours that look numeric, capitals, idioms.
        {"got 5 six", "got 5 six"},
        {"got twenty fives", "got twenty fives"},
        {"in the twenties thirty", "in the twenties thirty"},
        {"so the Twenty was", "so the Twenty was"},
        {"the eleventh hour", "the eleventh hour"},
        {"just forty winks", "just forty winks"},
        {"a catch twenty-two", "a catch twenty-two"},
        {"a catch twenty two", "a catch twenty two"},
        {"watch thirty rock", "watch thirty rock"},
    };
    // Many rows come in near pairs that differ by one condition, so a change to one rule tends to
    // show in its partner: "five percent" stays because it opens the text, while "about five
    // percent" converts. Million and billion stay as words when the amount is a whole number of
    // them; one million two hundred thousand is not, so it is written out as 1,200,000.
    for (const auto& c : cases) EXPECT_EQ(numbers(c.in), c.out) << c.in;
}

TEST(SpokenNumbers, MarksAndSnippetsKeepWords) {
    // "fifty" carries a dictionary mark: it stays, and its neighbour still converts.
    EXPECT_EQ(numbers("has fifty and twenty", {{4, 9, 0}}), "has fifty and 20");
    std::vector<Snippet> snippets{{"give me a high five", "🙌"}, {"ten percent", "tithe"}};
    EXPECT_EQ(numbers("a high five", {}, snippets), "a high five");
    // This ends in "five" like the trigger, but "ninety five" is no part of it, so 90 + 5 is still
    // written as 95.
    EXPECT_EQ(numbers("a ninety five", {}, snippets), "a 95");
    // Digits followed by percent words that a snippet claims: no percent.
    std::vector<Snippet> cent{{"pay 5 per cent", "x"}};
    // The text holds just the last words of the trigger, and that is enough to keep them as they
    // are.
    EXPECT_EQ(numbers("5 per cent", {}, cent), "5 per cent");
}

TEST(SpokenNumbers, EditListFollowsTheReplacements) {
    auto r = convert_spoken_numbers("take twenty five and jon", {}, {});
    EXPECT_EQ(r.text, "take 25 and jon");
    ASSERT_EQ(r.edits.size(), 1u);
    // Start and end are byte offsets in the text before the edit, and the length is that of the
    // new text. "twenty five" fills bytes 5 to 16 and shrinks to 2 bytes, so what follows moves 9
    // bytes left: "jon" goes from 21 to 12. carry_marks relies on these numbers.
    EXPECT_EQ(r.edits[0].start, 5u);
    EXPECT_EQ(r.edits[0].end, 16u);
    EXPECT_EQ(r.edits[0].replacement_len, 2u);
}

TEST(SpokenNumbers, WordsAndFormatting) {
    auto w = parse_number_words("Forty-Second");
    ASSERT_TRUE(w);
    // Parsing ignores case and splits a hyphenated word into its parts without adding them up, so
    // 40 and 2 stay separate here. The ordinal spelling is kept in lower case beside them.
    EXPECT_EQ(w->parts, (std::vector<NumberPart>{{NumberPartKind::Tens, 40}, {NumberPartKind::Unit, 2}}));
    EXPECT_EQ(w->ordinal, "forty-second");
    auto twentieth = parse_number_words("twentieth");
    ASSERT_TRUE(twentieth);
    EXPECT_EQ(twentieth->parts, (std::vector<NumberPart>{{NumberPartKind::Tens, 20}}));
    // A hyphen may join a tens word to one unit and no more, so "twenty-fifteen" and
    // "twenty-one-two" fail. Ending in "th" is not enough to be an ordinal, which keeps "month"
    // out.
    for (const char* no : {"one-two", "twenty-fifteen", "twenty-one-two", "month", "fives", "zero", "th"})
        EXPECT_FALSE(parse_number_words(no)) << no;

    struct Case {
        uint64_t value;
        const char* text;
    } cases[] = {{0, "0"},           {2024, "2024"},          {9999, "9999"},
                 {10000, "10,000"},  {1234567, "1,234,567"},  {100000, "100,000"},
                 {999999999999, "999,999,999,999"}};
    // Commas start at five digits, so that a year such as 2024 is not split.
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text);
    // The parts add up to 1,500,000,000, which is not a whole number of billions but is 1500 whole
    // millions, so the smaller scale word is the one kept.
    EXPECT_EQ(numbers("a one billion five hundred million budget"), "a 1500 million budget");
    EXPECT_EQ(numbers("the one hundred twelfth"), "the 112th");
    // The suffix is put after the formatted number, comma included.
    EXPECT_EQ(numbers("the ten thousandth"), "the 10,000th");
}
