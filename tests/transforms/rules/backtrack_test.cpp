// Backtrack: trigger phrases take back what was just said.
#include <gtest/gtest.h>

#include "transforms/stages.h"
#include "transforms/transforms.h"

namespace zelmapp::transforms {
namespace {

struct Case {
    const char* in;
    const char* out;
    uint32_t count;
};

void check(const Case& c, const std::vector<std::string>& triggers) {
    auto got = apply_backtrack(c.in, triggers);
    EXPECT_EQ(got.text, c.out) << "input: " << c.in;
    EXPECT_EQ(got.applied, c.count) << "input: " << c.in;
}

TEST(Backtrack, OutcomesWithTheDefaultTriggers) {
    const Case cases[] = {
        {"call me at 5 pm scratch that 6", "call me at 6 pm", 1},
        {"Buy milk, no wait, buy eggs.", "Buy eggs.", 1},
        {"I'll meet you at 5 scratch that at 6", "I'll meet you at 6", 1},
        {"Let's go to the park no wait to the beach", "Let's go to the beach", 1},
        {"I think we should go home scratch that I think we should stay", "I think we should stay", 1},
        {"I want a red car scratch that blue car", "I want a blue car", 1},
        {"I want a big red car scratch that small blue car", "I want a big small blue car", 1},
        {"Send the report to Alice and Bob scratch that Carol and Dave", "Send the report to Alice and Carol and Dave", 1},
        {"it takes five minutes scratch that six", "it takes six minutes", 1},
        {"It is 3 apples 2 pears scratch that 4 apples", "It is 4 apples 2 pears", 1},
        {"we need 10 red chairs scratch that 12 big chairs", "we need 12 big chairs", 1},
        {"add 2 cups of flour scratch that 3 cups", "add 3 cups of flour", 1},
        {"I need 3 apples, scratch that, 4.", "I need 4 apples.", 1},
        {"We need bread, milk, scratch that, butter and jam", "We need bread, butter and jam", 1},
        {"This is wrong scratch that. This is right.", "This is wrong. This is right.", 1},
        {"This is wrong, scratch that. This is right.", "This is right.", 1},
        {"It is raining. Scratch that the sun shines.", "It is raining. The sun shines.", 1},
        {"go home scratch that we stay here", "go home we stay here", 1},
        {"We go home scratch that we stay here", "We stay here", 1},
        {"Go left scratch that right", "Go right", 1},
        {"One. Two three scratch that. Four", "One. Two three. Four", 1},
        {"One. Two three scratch that.", "One.", 1},
        {"One. Two. Scratch that", "One.", 1},
        {"buy milk, eggs, scratch that.", "buy milk.", 1},
        {"we saw big dogs, no wait. Cats", "we saw big cats", 1},
        {"we saw big Dogs, no wait. Cats", "we saw big Cats", 1},
        {"we saw big dogs, no wait, Cats", "we saw big Cats", 1},
        {"call me at 5 scratch that no wait at 6", "call me at 6", 2},
        {"hello world scratch that", "hello world", 1},
        {"One. Two. Three scratch that", "One. Two.", 1},
        {"I went home. Scratch that.", "", 1},
        {"Scratch that", "", 1},
        {"Note: buy milk, scratch that.", "Note:", 1},
        {"Hello. Scratch that, goodbye.", "Goodbye.", 1},
        {"He is tall scratch that... he is short", "He is short", 1},
        {"a b scratch that c d scratch that e", "a c e", 2},
        {"There was no, wait, so we went in.", "There was so we went in.", 1},
        {"There is no wait", "There is", 1},
        {"There was no wait, we went in.", "There was we went in.", 1},
        {"I'll take the red one no wait the blue one", "I'll take the blue one", 1},
        {"we waited at the door no wait at the gate", "we waited at the gate", 1},
        {"Delete that", "", 1},
        {"no   wait", "", 1},
    };
    for (const auto& c : cases) check(c, default_backtrack_triggers());
}

TEST(Backtrack, OrdinaryUsesOfNoWaitStay) {
    for (const char* same : {"There's no wait.", "There was no wait, so we went in.", "There was no wait time today",
                             "the no wait list is long", "there is no wait at the clinic",
                             "it has no wait he said it has a line"})
        check(Case{same, same, 0}, default_backtrack_triggers());
}

// Three outcomes that the plain rules would get wrong, each mended by one
// narrow rule: a new sentence after a finished one replaces that sentence; a
// lone number replaces the nearest number before a run of words; a range
// replaces a range.
TEST(Backtrack, MendedOutcomes) {
    const Case cases[] = {
        {"It is raining. Scratch that, the sun shines.", "The sun shines.", 1},
        {"Rain. It is raining. Scratch that, the sun shines.", "Rain. The sun shines.", 1},
        {"I need 3 big apples scratch that 4", "I need 4 big apples", 1},
        {"I need 3 very big red apples scratch that 4", "I need 4 very big red apples", 1},
        {"it was 5 to 7 scratch that 6 to 8", "it was 6 to 8", 1},
        {"open 9 to 5 daily, scratch that, 10 to 6 daily.", "open 10 to 6 daily.", 1},
        // Out of the six-word window the lone number has nothing to replace.
        {"I need 3 very big red shiny green apples scratch that 4", "I need 3 very big red shiny green 4", 1},
    };
    for (const auto& c : cases) check(c, default_backtrack_triggers());
}

TEST(Backtrack, TriggerListAndCap) {
    check(Case{"left scratch that right", "left scratch that right", 0}, {"", "  "});
    check(Case{"go up OOPS down", "go down", 1}, {"oops"});
    // The earlier trigger of the list wins when two start at the same place.
    check(Case{"a b no wait c", "a b", 1}, {"no wait c", "no wait"});
    // Each call reads the list it is given, however the lists alternate.
    for (int round = 0; round < 2; ++round) {
        check(Case{"go up oops down scratch that left", "go down scratch that left", 1}, {"oops"});
        check(Case{"go up oops down scratch that left", "go up oops left", 1}, {"scratch that"});
    }

    std::string many;
    for (int i = 0; i < 70; ++i) many += "x" + std::to_string(i) + " scratch that ";
    auto got = apply_backtrack(many, default_backtrack_triggers());
    EXPECT_EQ(got.applied, 64u);
    EXPECT_NE(got.text.find("scratch that"), std::string::npos);
}

// Every pass acts as one that reads the text from its start: triggers at
// the text's start and end, take-backs beside clause ends and honorifics,
// a "no wait" that a later take-back makes valid, however far back it
// stands and whatever lone marks stand between, and one that a take-back
// forms across its seam, from as far back as a match reaches (a lone comma
// between its words).
TEST(Backtrack, PassesActAsIfTheyReadFromTheStart) {
    const Case cases[] = {
        {"scratch that hello there", "hello there", 1},
        {"no wait at the start we go", "no wait at the start we go", 0},
        {"hello there scratch that", "hello there", 1},
        {"hello there no wait", "hello there", 1},
        {"One. Two three, scratch that, four. Five scratch that six.", "One. Two four. Six.", 2},
        {"Dr. Smith scratch that Jones", "Dr. Jones", 1},
        {"I met Dr. scratch that Mr. Brown", "I met Dr. Mr. Brown", 1},
        {"we saw it, no wait at the door, we heard it no wait. at home", "we saw it, no wait at the door, we heard it. at home",
         1},
        // The second take-back ends the words after the first "no wait" with
        // "home!", which repeats the word before it.
        {"we sat home no wait at the gate then went home no wait!", "we at the gate then went home!", 2},
        {"home no wait at . , home no wait!s", "at., home! s", 2},
        {"we said no , apple scratch that wait for us", "we for us", 2},
    };
    for (const auto& c : cases) check(c, default_backtrack_triggers());
}

// The 64th take-back is the last, with or without clause marks between them.
TEST(Backtrack, TheCapEndsLongTextsAtTheSixtyFourthTakeBack) {
    std::string marked, marked_out, bare, bare_out;
    for (int i = 0; i < 65; ++i) {
        const std::string n = std::to_string(i);
        marked += "x" + n + " scratch that y" + n + ". ";
        marked_out += i < 64 ? "y" + n + ". " : "x" + n + " scratch that y" + n + ".";
    }
    for (int i = 0; i < 70; ++i) {
        bare += "we went on scratch that we stayed ";
        bare_out += i < 64 ? "we stayed " : "we went on scratch that we stayed ";
    }
    bare_out.pop_back();
    check(Case{marked.c_str(), marked_out.c_str(), 64}, default_backtrack_triggers());
    check(Case{bare.c_str(), bare_out.c_str(), 64}, default_backtrack_triggers());
}

// Each take-back reads the text as the ones before it left it: a second
// one anchors across the first's seam, corrects a number after it, or takes
// back across a line break; where no space stands beside the change (after
// a comma) the seam is as tight as what was said.
TEST(Backtrack, LaterTakeBacksReadTheTextAsTheEarlierOnesLeftIt) {
    const Case cases[] = {
        {"send it to Dave scratch that to Jon no wait to Ann today", "send it to Ann today", 2},
        {"we met at 5 pm scratch that 6 pm and then at 7 scratch that 8", "we met at 6 pm and then at 8", 2},
        {"a,scratch that b c,scratch that d", "b d", 2},
        {"one two three scratch that\nfour five scratch that six", "one two four six", 2},
        {"Dr. Smith scratch that Jones came, no wait went home scratch that", "Dr. Jones went home", 3},
        {"I think scratch that we know no wait they know", "I think we know they know", 2},
        {"list scratch that Dr.scratch that 5", "Dr.5", 2},
        {"the ) to ) wait.no wait to  \u00c9mile", "the ) to ) wait.to \u00c9mile", 1},
        {"list to , Dr.  there  the ,no wait we", "list to, Dr. there the,we", 1},
    };
    for (const auto& c : cases) check(c, default_backtrack_triggers());
}

TEST(Backtrack, NoTriggerTidiesOnly) {
    check(Case{"  hello   world ,  fine ", "hello world, fine", 0}, default_backtrack_triggers());
    check(Case{"Ünïcödé wörds scratch that Wörter", "Ünïcödé Wörter", 1}, default_backtrack_triggers());
}

}  // namespace
}  // namespace zelmapp::transforms
