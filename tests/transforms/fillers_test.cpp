/*
 * Runs remove_fillers alone and checks the text, the number of removals and the list entries
 * behind them. Sounds such as um, uh and hmm go wherever they stand as whole words. Phrases such
 * as like and kind of need commas or a sentence end to show they are asides, and stay when they
 * may be an item in a spoken list.
 */
#include <gtest/gtest.h>

#include "transforms/stages.h"
#include "transforms/transforms.h"

using namespace zelmapp::transforms;

TEST(Fillers, RemovesFillersAndContextPhrases) {
    struct Case {
        const char* in;
        const char* out;
        uint64_t removed;
    } cases[] = {
        {"Um, so I think, uh, we should go.", "So I think we should go.", 2},
        {"It was, like, amazing", "It was amazing", 1},
        {"I like pizza", "I like pizza", 0},
        {"I like, pizza", "I like, pizza", 0},
        {"We bought apples, like, pears, and plums", "We bought apples, like, pears, and plums", 0},
        {"It's, kind of, fine.", "It's fine.", 1},
        {"kind of blue", "kind of blue", 0},
        {"Hmm.", "", 1},
        {"umbrella drum hummus", "umbrella drum hummus", 0},
        {"UM yes Um no", "Yes no", 2},
        {"hello\nworld um", "hello world", 1},
        {"well, like, like, fine", "well, like, like, fine", 0},  // a one-word item, then "like, like"
        {"So it was, like.", "So it was.", 1},
    };
    for (const auto& c : cases) {
        // The count is of fillers, not of the commas and capitals mended around them: the first
        // case loses Um and uh, so 2, though three commas go and "so" gains its capital.
        auto r = remove_fillers(c.in, default_filler_words());
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.removed, c.removed) << c.in;
    }
}

TEST(Fillers, ListsDecideWhatRunsAtAll) {
    // An empty own list: not touched, not even tidied.
    EXPECT_EQ(remove_fillers("um ,  hello", {}).text, "um ,  hello");
    // A list of empty entries: only tidied.
    auto blank = remove_fillers("um ,  hello", {""});
    EXPECT_EQ(blank.text, "um, hello");
    EXPECT_EQ(blank.removed, 0u);
    // The stage's own marker in the text: only tidied, nothing counted.
    auto marked = remove_fillers("um \xEF\xBF\xBF hello", default_filler_words());
    EXPECT_EQ(marked.text, "um \xEF\xBF\xBF hello");
    EXPECT_EQ(marked.removed, 0u);
    // Longer entries win over their prefixes.
    EXPECT_EQ(remove_fillers("umm, ok", {"um", "umm"}).text, "ok");
}

TEST(Fillers, ReportsEntriesThatRemovedSomethingInListOrder) {
    auto r = remove_fillers("So it was, like, um, fine, uh", default_filler_words());
    EXPECT_EQ(r.text, "So it was fine");
    EXPECT_EQ(r.removed, 3u);
    // The text says like, um, uh, but the entries come back in the order of the filler list.
    EXPECT_EQ(r.entries, (std::vector<std::string>{"um", "uh", "like"}));
}
