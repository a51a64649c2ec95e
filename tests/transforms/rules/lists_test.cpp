// Spoken list commands and enumerations after a lead-in.
#include <gtest/gtest.h>

#include "transforms/lists.h"
#include "transforms/stages.h"

namespace zelmapp::transforms {
namespace {

// With this bit set, list items start with a capital. The second row below passes 0 instead, and
// the same speech keeps "milk" and "eggs" in lower case.
constexpr uint32_t CAPS = LISTS_NOT_TERMINAL;
// The added bit closes the last item: a trailing "and" or comma after it is dropped, where plain
// CAPS leaves "2. Eggs and" as spoken.
constexpr uint32_t CAPS_BREAK = LISTS_NOT_TERMINAL | LISTS_BREAK_AT_END;

// Flags default to CAPS, so a row names them only when it tests another setting.
struct Case {
    const char* in;
    const char* out;
    uint32_t flags = CAPS;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
// tells which row failed, since the reported line is the same for each of them.
void check_all(std::initializer_list<Case> cases, const std::vector<Snippet>& snippets = {}) {
    for (const auto& c : cases) EXPECT_EQ(apply_list_commands(c.in, snippets, c.flags), c.out) << "input: " << c.in;
}

// Many rows come in pairs, one that formats and a near twin that must stay as spoken. Outside a
// list, "bullet point" needs the start of the text or punctuation before it: after "buy milk." it
// starts a list, after a bare "buy milk" it is plain words. Once an item is open, a command works
// mid-sentence, until a sentence ends inside the item; from then on "next item" again needs
// punctuation before it.
TEST(ListCommands, SpokenCommands) {
    // A misheard start such as "numberlist" counts only when a "next item" with content follows
    // closely: six words in between still pass, seven do not. Spoken numbers must continue the
    // sequence, so "number two" after item 1 opens an item and "number three" stays text.
    check_all({
        {"numbered list milk next item eggs next item bread", "1. Milk\n2. Eggs\n3. Bread"},
        {"numbered list milk next item eggs", "1. milk\n2. eggs", 0},
        {"bullet point buy milk bullet point eggs", "- Buy milk\n- Eggs"},
        {"next bullet milk next bullet eggs", "- Milk\n- Eggs"},
        {"buy milk. bullet point eggs", "buy milk.\n- Eggs"},
        {"buy milk, bullet point eggs", "buy milk\n- Eggs"},
        {"buy milk: bullet point eggs", "buy milk:\n- Eggs"},
        {"buy milk bullet point eggs", "buy milk bullet point eggs"},
        {"buy milk - bullet point eggs", "buy milk - bullet point eggs"},
        {"numbered list of things", "numbered list of things"},
        {"bullet point is long", "bullet point is long"},
        {"numbered list for the team", "numbered list for the team"},
        {"bullet point for the team", "- For the team"},
        {"numbered list", "numbered list"},
        {"numbered list milk next item", "1. Milk next item"},
        {"numbered list next item milk", "1. Milk"},
        {"numbered list milk, next item eggs, and next item bread", "1. Milk\n2. Eggs\n3. Bread"},
        {"numbered list milk number two eggs number three bread", "1. Milk\n2. Eggs\n3. Bread"},
        {"numbered list milk number three eggs", "1. Milk number three eggs"},
        {"numbered list milk; two, eggs; three, bread", "1. Milk\n2. Eggs\n3. Bread"},
        {"bullet list milk; two, eggs", "- Milk; two, eggs"},
        {"numbered list milk number 2a eggs", "1. Milk number 2a eggs"},
        {"numberlist milk next item eggs", "1. Milk\n2. Eggs"},
        {"bulletly list milk next item eggs", "- Milk\n- Eggs"},
        {"numberlist milk", "numberlist milk"},
        {"numberlist milk. next item eggs", "numberlist milk. next item eggs"},
        {"numberlist a b c d e f g next item eggs", "numberlist a b c d e f g next item eggs"},
        {"numberlist a b c d e f next item eggs", "1. A b c d e f\n2. Eggs"},
        {"numbered list milk next item eggs\n\nthen paragraph", "1. Milk\n2. Eggs\n\nthen paragraph"},
        {"numbered list milk\nthen line next item eggs", "1. Milk\nthen line next item eggs"},
        {"numbered list milk\nnext item eggs", "1. Milk\n2. Eggs"},
        {"numbered list milk next item eggs. Then go home", "1. Milk\n2. Eggs. Then go home"},
        {"numbered list milk next item eggs. Then go home. Next item cheese",
         "1. Milk\n2. Eggs. Then go home.\n3. Cheese"},
        {"numbered list milk next item eggs. Then go home next item cheese",
         "1. Milk\n2. Eggs. Then go home next item cheese"},
        {"buy milk. And numbered list milk next item eggs", "buy milk.\n1. Milk\n2. Eggs"},
        {"numbered list milk next item eggs and", "1. Milk\n2. Eggs and"},
        {"numbered list milk next item eggs and", "1. Milk\n2. Eggs", CAPS_BREAK},
        {"numbered list milk next item eggs, ", "1. Milk\n2. Eggs", CAPS_BREAK},
        {"numbered list iPhone next item 3 eggs", "1. iPhone\n2. 3 eggs"},
        {"numbered list milk bullet point eggs", "1. Milk\n- Eggs"},
        {"bullet point milk numbered list eggs next item ham", "- Milk\n1. Eggs\n2. Ham"},
        {"bullet point milk then bullet point eggs", "- Milk then\n- Eggs"},
        {"bullet point milk. Then bullet point eggs", "- Milk. Then bullet point eggs"},
        {"numbered list Dr. Who next item eggs", "1. Dr. Who\n2. Eggs"},
    });
}

// A snippet trigger takes precedence over a list command with the same words. The list still
// starts here, because only "next item" is claimed, but those words then stay inside item 1.
TEST(ListCommands, ASnippetShadowsACommand) {
    const std::vector<Snippet> snippets = {Snippet{"next item", "NEXT!"}};
    check_all({{"numbered list milk next item eggs", "1. Milk next item eggs"}}, snippets);
    // An item that begins with a snippet trigger keeps its case for the snippet.
    check_all({{"bullet point my sig", "- my sig"}}, {Snippet{"my sig", "Jo"}});
}

// Detection needs a lead-in and at least two markers counting up from one, each new one set off by
// a semicolon or full stop. A comma, or nothing, before "two" leaves the text alone. When the
// count jumps, as in "two, b; four, c", the list stops growing and the rest stays in item 2. A
// missing colon after the lead-in is added.
TEST(DetectedLists, AfterALeadIn) {
    check_all({
        {"the steps are: one, open the door; two, walk in", "the steps are:\n1. Open the door\n2. Walk in"},
        {"the steps are: one, open the door; two, walk in", "the steps are:\n1. open the door\n2. walk in", 0},
        {"the steps are one, open the door; two, walk in", "the steps are:\n1. Open the door\n2. Walk in"},
        {"things I need to buy: one, milk; two, eggs", "things I need to buy:\n1. Milk\n2. Eggs"},
        {"things I have to do one, a; two, b", "things I have to do:\n1. A\n2. B"},
        {"here is my agenda: first, intro; second, budget", "here is my agenda:\n1. Intro\n2. Budget"},
        {"steps: 1, open; 2, walk", "steps:\n1. Open\n2. Walk"},
        {"the list is long and we need: one, a; two, b", "the list is long and we need:\n1. A\n2. B"},
        {"My list. Then: one, a; two, b", "My list. Then: one, a; two, b"},
        {"things to pick up one, a; two, b", "things to pick up:\n1. A\n2. B"},
        {"Buy milk. Things to do: one, a; two, b", "Buy milk. Things to do:\n1. A\n2. B"},
        {"Things To Do: one, a; two, b", "Things To Do:\n1. A\n2. B"},
        {"the steps are: one, a. two, b", "the steps are:\n1. A.\n2. B"},
        {"the steps are: one: a; two: b", "the steps are:\n1. A\n2. B"},
        {"the steps are: one; a; two; b", "the steps are:\n1. A\n2. B"},
        {"the steps are: 1. a 2. b", "the steps are: 1. a 2. b"},
        {"the steps are: one, open the door", "the steps are: one, open the door"},
        {"I have three things: one, milk; two, eggs", "I have three things: one, milk; two, eggs"},
        {"one, milk; two, eggs", "one, milk; two, eggs"},
        {"my checklist for the trip: one, passport; two, tickets", "my checklist for the trip:\n1. Passport\n2. Tickets"},
        {"my to do list one, milk; two, eggs", "my to do list:\n1. Milk\n2. Eggs"},
        {"my checklist one, a; two, b", "my checklist one, a; two, b"},
        {"a list of groceries one, a; two, b", "a list of groceries one, a; two, b"},
        {"the steps are: one, open the door, and two, walk in", "the steps are: one, open the door, and two, walk in"},
        {"the steps are: one, open the door two, walk in", "the steps are: one, open the door two, walk in"},
        {"the steps are: one, a; two, b; four, c", "the steps are:\n1. A\n2. B; four, c"},
    });
}

// The limits matter to callers: digits run from 1 to 99, and "tenth" is accepted while "eleventh"
// and "twenty-one" are not.
TEST(ListTests, ItemNumberAndNumberCommand) {
    EXPECT_EQ(item_number("Twenty"), 20u);
    EXPECT_EQ(item_number("tenth"), 10u);
    EXPECT_EQ(item_number("99"), 99u);
    // An empty word must give no number rather than zero, since items count from 1.
    for (const char* none : {"0", "00", "100", "eleventh", "twenty-one", ""}) EXPECT_FALSE(item_number(none)) << none;

    // The offset is traced by hand: "Number" is 6 characters, the two spaces bring it to 8, and
    // "seven" ends at 13. The space before "eggs" is left for the caller.
    auto n = number_command("Number  seven eggs", 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->number, 7u);
    EXPECT_EQ(n->after, 13u);
    // The command is stricter than the bare number: item_number takes an ordinal like "tenth", yet
    // "number first" is refused. The number must also be a whole word, which rules out "2a".
    EXPECT_FALSE(number_command("number first", 0));
    EXPECT_FALSE(number_command("numbers 2", 0));
    EXPECT_FALSE(number_command("number 2a", 0));
    EXPECT_EQ(number_command("number 12", 0)->number, 12u);
}

// Because the misheard word could be ordinary speech, a start is reported only if a usable "next
// item" follows. It fails when that phrase continues with "of", when nothing follows it, or when a
// snippet claims the misheard word.
TEST(ListTests, MishearingNeedsItsConfirmation) {
    auto m = misheard_list_start("numberlist milk next item eggs", 0, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, ListKind::Numbered);
    // The offset is just past "numberlist", which is 10 letters long.
    EXPECT_EQ(m->after, 10u);
    EXPECT_EQ(misheard_list_start("Bulletet list a next item b", 0, {})->kind, ListKind::Bulleted);
    EXPECT_FALSE(misheard_list_start("numberlist milk next item of eggs", 0, {}));
    EXPECT_FALSE(misheard_list_start("numberlist milk next item", 0, {}));
    EXPECT_FALSE(misheard_list_start("numberlist milk next item eggs", 0, {Snippet{"numberlist", "x"}}));
}

// The third argument is how many commands must be found. The last one sets how far the search
// goes: with true a full stop or a line break ends it, while with false a single line break is
// crossed but a blank line is not.
TEST(ListTests, CountNextItems) {
    EXPECT_TRUE(count_next_items(" a next item b next item c", {}, 2, true));
    EXPECT_FALSE(count_next_items(" a next item b. next item c", {}, 2, true));
    EXPECT_FALSE(count_next_items(" a next item b\nnext item c", {}, 2, true));
    EXPECT_TRUE(count_next_items(" a next item b\nnext item c", {}, 2, false));
    EXPECT_FALSE(count_next_items(" a next item b\n\nnext item c", {}, 2, false));
    EXPECT_FALSE(count_next_items(" a next item next item c", {}, 1, true));  // no content after the first
    // Snippet triggers match without regard to case, so "Next Item" removes the spoken "next item"
    // from the count.
    EXPECT_FALSE(count_next_items(" a next item b", {Snippet{"Next Item", "x"}}, 1, true));
}

// Content is looked for on the same line, past spaces, commas and ellipses. Another list command
// does not count as content, unless a snippet has claimed its words.
TEST(ListTests, ItemContentAndLines) {
    EXPECT_TRUE(has_item_content(" , milk", {}));
    EXPECT_FALSE(has_item_content(" , \nmilk", {}));
    EXPECT_FALSE(has_item_content(" next item milk", {}));
    EXPECT_FALSE(has_item_content(" number two", {}));
    EXPECT_TRUE(has_item_content(" next item milk", {Snippet{"next item", "x"}}));
    EXPECT_FALSE(has_item_content("  …  ", {}));

    EXPECT_TRUE(first_line_has_next_item("a Next  Item b\nc"));
    EXPECT_FALSE(first_line_has_next_item("a\nnext item b"));

    // Only the last line is read, so "x" above it does no harm. The marker needs a space after it,
    // and trailing commas, semicolons, full stops and ellipses are cut from the text.
    EXPECT_EQ(list_item_text("x\n12. Eggs, ;"), "Eggs");
    EXPECT_EQ(list_item_text("- milk…"), "milk");
    EXPECT_FALSE(list_item_text("1.Eggs"));
    EXPECT_FALSE(list_item_text("- a\nplain"));

    // The result is where "and" begins: "1. Eggs" fills 0 to 6, the space is 7, so "and" is at 8.
    // It must be a whole word, with item text before it or, outside a list item, a comma.
    EXPECT_EQ(ends_with_list_and("1. Eggs and"), 8u);
    EXPECT_EQ(ends_with_list_and("buy milk, and"), 10u);
    EXPECT_FALSE(ends_with_list_and("1. and"));
    EXPECT_FALSE(ends_with_list_and("buy milk and"));
    EXPECT_FALSE(ends_with_list_and("- Brand"));
}

// A marker ends before its punctuation, so "two," gives end 3 and not 4. A number followed by a
// full stop, or by nothing, is no marker.
TEST(ListTests, MarkersAndLeadIns) {
    auto m = item_marker_at("two, eggs", 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, 2u);
    EXPECT_EQ(m->end, 3u);
    EXPECT_FALSE(item_marker_at("two. eggs", 0));
    EXPECT_FALSE(item_marker_at("one, two, three", 0));  // a count, not a marker
    EXPECT_FALSE(item_marker_at("one", 0));

    auto phrases = lead_in_phrases();
    // ASSERT stops the test here on a wrong size, because the lines below index into the list.
    // Adding or reordering phrases means updating these positions too.
    ASSERT_EQ(phrases.size(), 44u);
    EXPECT_EQ(phrases[0], "things to do");
    EXPECT_EQ(phrases[5], "things to pick up");
    EXPECT_EQ(phrases[11], "things I want to do");
    EXPECT_EQ(phrases.back(), "things I have to remember");

    // The lead-in "steps: " is 7 characters, so the first marker starts at 7. "one, " takes five
    // more, which puts resume at 12, on the "a" of the first item. A run that starts at two is
    // refused.
    auto d = format_detected_list("steps: one, a; two, b", 7, "steps: ");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->written, "steps:");
    EXPECT_EQ(d->resume, 12u);
    EXPECT_FALSE(format_detected_list("steps: two, a; three, b", 7, "steps: "));
}

}  // namespace
}  // namespace zelmapp::transforms
