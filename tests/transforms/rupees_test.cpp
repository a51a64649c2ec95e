/*
 * Checks rewrite_rupee_amounts against a table of inputs: a dollar amount followed by a separate
 * rupee word gets the rupee sign and loses the word, while other dollar amounts stay as they are
 * and are not counted.
 */
#include <gtest/gtest.h>

#include "transforms/stages.h"

using namespace zelmapp::transforms;

// The period of "rs." goes with the word when lower-case text follows on the same line, but stays
// as the sentence's end before a capital or a line break: "rs. to him" gives "500 to him", "rs.
// Then" gives "500. Then".
TEST(Rupees, RewritesDollarWrittenRupeeAmounts) {
    struct Case {
        const char* in;
        const char* out;
        uint64_t rewritten;
    } cases[] = {
        {"It costs $5 lakh rupees.", "It costs \xE2\x82\xB9" "5 lakh.", 1},
        {"$1,00,000 INR", "\xE2\x82\xB9" "1,00,000", 1},
        {"$12.50 Rs", "\xE2\x82\xB9" "12.50", 1},
        {"Pay $500 rs. Then leave", "Pay \xE2\x82\xB9" "500. Then leave", 1},
        {"Pay $500 rs. to him", "Pay \xE2\x82\xB9" "500 to him", 1},
        {"Pay $500 rs.\nnext", "Pay \xE2\x82\xB9" "500.\nnext", 1},
        {"$500rupees", "$500rupees", 0},
        {"$5 dollars", "$5 dollars", 0},
        {"$ 5 rupees", "$ 5 rupees", 0},
        {"$5 rupeesworth", "$5 rupeesworth", 0},
        {"$5 rupee-worth", "$5 rupee-worth", 0},
        {"$500 rs/- only", "\xE2\x82\xB9" "500/- only", 1},
        {"\xE2\x82\xB9$5 rupees", "\xE2\x82\xB9" "5", 1},
        {"$$5 rupees", "\xE2\x82\xB9" "5", 1},
        {"$5 lakh crore rupees", "\xE2\x82\xB9" "5 lakh crore", 1},
        {"100 rupees, no dollar sign", "100 rupees, no dollar sign", 0},
        {"$3 and $4 rupee", "$3 and \xE2\x82\xB9" "4", 1},
        {"ends with $", "ends with $", 0},
    };
    for (const auto& c : cases) {
        auto r = rewrite_rupee_amounts(c.in);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.rewritten, c.rewritten) << c.in;
    }
}
