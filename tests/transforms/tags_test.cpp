/*
 * Runs strip_nonspeech_tags over bracketed and parenthesised text, to pin which groups are cut and
 * that spacing is tidied only after a cut.
 */
#include <gtest/gtest.h>

#include "transforms/transforms.h"

using namespace zelmapp::transforms;

// A square bracket closes at the first "]", so "[a [b] c]" leaves "c]", while "(see [note])" keeps
// its parentheses around the cut.
TEST(NonSpeechTags, CutsTagsAndTidiesOnlyWhenSomethingWasCut) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hello [BLANK_AUDIO] world", "Hello world"},
        {"(Laughs.) Good one", "Good one"},
        {"( background  noise )", "( background  noise )"},
        {"( background noise ) ok", "ok"},
        {"I said  (cough) twice", "I said  (cough) twice"},  // nothing cut: byte for byte
        {"[a [b] c]", "c]"},
        {"see (note", "see (note"},
        {"a [b", "a [b"},
        {"(a]", "(a]"},
        {"(see [note])", "(see )"},
        {"", ""},
        {"[Music]", ""},
        {"{x} then [ Silence ] and [sic]", "then and"},
        {"(CLEARS THROAT) so , yes", "so, yes"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_nonspeech_tags(c.in), c.out) << c.in;
}
