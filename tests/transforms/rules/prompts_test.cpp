// The prompt library: built-ins, the ordered view, the save merge, the order
// update, reset and rendering.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "transforms/prompts.h"

namespace zelmapp::prompts {
namespace {

// An empty name is replaced by one built from the id, so a test that wants a blank name must set
// the field afterwards. The name is built before the id is moved from; swapping those lines would
// read a moved-from string.
Prompt own(std::string id, std::string name = "", std::string body = "Tidy {{note}}") {
    if (name.empty()) name = "Name " + id;
    return Prompt{std::move(id), std::move(name), std::move(body)};
}

// Reduces a view to its names so that a single comparison checks both its order and its content.
std::vector<std::string> names(const std::vector<PromptEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(Prompts, BuiltInBodiesByteExact) {
    auto all = builtin_prompts({});
    // The loop below indexes four entries, so a wrong size has to end the test here.
    ASSERT_EQ(all.size(), 4u);
    const std::pair<const char*, std::size_t> expected[] = {
        {"builtin:summarize", 566}, {"builtin:action-items", 417}, {"builtin:clean-up", 399}, {"builtin:email", 355}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].id, expected[i].first);
        EXPECT_TRUE(all[i].builtin);
        // Lengths are in code points, so the em dash in the first body counts as one although it
        // takes three bytes in UTF-8.
        EXPECT_EQ(utf8::count_chars(all[i].body), expected[i].second) << all[i].id;
        // Built-ins carry the same transcript wrapper that rendering appends to a prompt of the
        // user's own without a placeholder.
        EXPECT_TRUE(all[i].body.ends_with("\n\n--- TRANSCRIPT ---\n{{note}}\n--- END TRANSCRIPT ---")) << all[i].id;
    }
    EXPECT_EQ(names(all), (std::vector<std::string>{"Summarize", "Action items", "Clean up my writing", "Draft an email"}));
    const std::string& s = all[0].body;
    EXPECT_TRUE(s.starts_with("Below is a raw voice transcript. It was dictated, so it may ramble, repeat\nitself,"));
    // The searched text spans line breaks on purpose: rewrapping a body without changing its words
    // would still fail here.
    EXPECT_NE(s.find("open questions \u2014 with who owns each one if\n   the transcript says.\n\nUse only"),
              std::string::npos);
    EXPECT_NE(s.find("list it under \"Unclear\" rather than guessing.\n\n"), std::string::npos);
    EXPECT_TRUE(all[1].body.starts_with("Below is a raw voice transcript. It was dictated, so it may ramble or\nrepeat itself.\n\nList every task"));
    EXPECT_NE(all[2].body.find("well-organised prose in my own voice. Remove the filler\nand the false starts"),
              std::string::npos);
    EXPECT_NE(all[3].body.find("an email. It was\ndictated, so it may ramble or repeat itself.\n\nWrite it"),
              std::string::npos);
}

TEST(Prompts, ViewOrder) {
    Content c;
    EXPECT_EQ(names(library_view(c)),
              (std::vector<std::string>{"Summarize", "Action items", "Clean up my writing", "Draft an email"}));
    EXPECT_EQ(resolve_default_id(c), "builtin:summarize");

    c.custom = {own("p-x", "X"), own("p-y", "Y")};
    // The repeated id counts once and "gone" is skipped, giving email then X. Built-ins not named
    // follow in their standard order, and the unnamed own prompt Y comes last.
    c.order = {"builtin:email", "p-x", "builtin:email", "gone"};
    EXPECT_EQ(names(library_view(c)), (std::vector<std::string>{"Draft an email", "X", "Summarize", "Action items",
                                                                "Clean up my writing", "Y"}));
    // A new own prompt comes after every ordered one.
    c.order = {"p-y", "builtin:summarize", "builtin:action-items", "builtin:clean-up", "builtin:email", "p-x"};
    c.custom.push_back(own("p-z", "Z"));
    EXPECT_EQ(library_view(c).back().name, "Z");
    // Set-aside entries are never listed.
    c.set_aside = {own("s", "Aside")};
    // Even first in the order, "s" stays hidden: four built-ins plus X, Y and Z make 7.
    c.order.insert(c.order.begin(), "s");
    EXPECT_EQ(library_view(c).size(), 7u);
}

// A default that names a set-aside prompt resolves like one that no longer exists, to the first
// built-in.
TEST(Prompts, DefaultResolution) {
    Content c;
    c.custom = {own("mine")};
    c.set_aside = {own("aside")};
    for (auto [stored, resolved] : std::initializer_list<std::pair<const char*, const char*>>{
             {"builtin:email", "builtin:email"}, {"mine", "mine"}, {"aside", "builtin:summarize"},
             {"gone", "builtin:summarize"}}) {
        c.default_id = stored;
        EXPECT_EQ(resolve_default_id(c), resolved) << stored;
    }
}

TEST(Prompts, ValidationLimitsCountCodePoints) {
    using K = PromptErrorKind;
    Content many;
    // 51 prompts is one over the limit.
    for (int i = 0; i < 51; ++i) many.custom.push_back(own("p" + std::to_string(i)));
    // The blank name shows which check wins: the total is reported, with no index, before any
    // fault in a single prompt.
    many.custom[3].name = "";
    EXPECT_EQ(validate_custom(many).error(), (PromptError{K::TooMany, std::nullopt}));

    std::string emoji;
    // Each emoji is four bytes in UTF-8, so 80 of them make 320 bytes and still pass. One more
    // gives 81 code points and fails.
    for (int i = 0; i < 80; ++i) emoji += "\U0001F600";
    Content c;
    c.custom = {own("a", emoji)};
    EXPECT_TRUE(validate_custom(c));
    c.custom[0].name += "\U0001F600";
    EXPECT_EQ(validate_custom(c).error(), (PromptError{K::NameTooLong, 0}));

    // Trailing spaces count towards the limit: 8000 letters and two spaces make 8002.
    c.custom = {own("a", "Body", std::string(8000, 'b') + "  ")};
    EXPECT_EQ(validate_custom(c).error(), (PromptError{K::BodyTooLong, 0}));
    // A line break inside the name is refused, while one at its very end is accepted.
    c.custom = {own("a", "Mine\nNotes")};
    EXPECT_EQ(validate_custom(c).error(), (PromptError{K::NameLineBreak, 0}));
    c.custom = {own("a", "Mine\n")};
    EXPECT_TRUE(validate_custom(c));
}

TEST(Prompts, Sentences) {
    using K = PromptErrorKind;
    EXPECT_EQ(error_sentence(K::TooMany), "You can keep up to 50 prompts of your own.");
    EXPECT_EQ(error_sentence(K::NameTooLong), "Keep the name to 80 characters or fewer.");
    EXPECT_EQ(error_sentence(K::BodyTooLong), "Keep the prompt to 8000 characters or fewer.");
    EXPECT_EQ(error_sentence(K::BadId), error_sentence(K::DuplicateId));
    EXPECT_EQ(error_sentence(K::DefaultMissing), "That prompt can't be the default \u2014 it no longer exists.");
    EXPECT_EQ(error_sentence(K::NotFound), "That prompt no longer exists.");
}

// Pages show the resolved default, not the stored one. When a save sends back that same shown id,
// it is taken as unchanged and the stored "aside" is kept; otherwise any save would overwrite it.
TEST(Prompts, SetAsideDefaultSurvivesSaves) {
    Content c;
    c.custom = {own("mine")};
    c.set_aside = {own("aside")};
    c.default_id = "aside";
    c.order = {"stale", "mine"};
    // The pages were shown "builtin:summarize" as the default.
    auto kept = merge_for_save(c, {own("mine"), own("new")}, std::string("builtin:summarize"));
    EXPECT_EQ(kept.default_id, "aside");
    // Saving leaves the order as it was: "stale" is not pruned and "new" is not added.
    EXPECT_EQ(kept.order, c.order);
    EXPECT_EQ(kept.set_aside.size(), 1u);
    EXPECT_TRUE(validate_custom(kept));
    // ...and again on the next save.
    EXPECT_EQ(merge_for_save(kept, kept.custom, std::string("builtin:summarize")).default_id, "aside");
    // An id other than the one shown is a real choice and replaces the stored default; passing
    // none clears it.
    EXPECT_EQ(merge_for_save(c, c.custom, std::string("builtin:email")).default_id, "builtin:email");
    EXPECT_EQ(merge_for_save(c, c.custom, std::nullopt).default_id, std::nullopt);
    // A requested default naming a set-aside entry passes validation.
    EXPECT_TRUE(validate_custom(merge_for_save(c, c.custom, std::string("aside"))));
    // A default the same request leaves out does not.
    EXPECT_EQ(validate_custom(merge_for_save(c, {}, std::string("mine"))).error().kind, PromptErrorKind::DefaultMissing);
}

// Set-aside ids keep their place relative to the stored order, although the request cannot place
// them. In the first row S followed A, so requesting B, A gives B, A, S. In the second S was first
// and stays first. Requested ids that are set aside, unknown or repeated are dropped.
TEST(Prompts, PlaceOrder) {
    Content c;
    c.custom = {own("A"), own("B")};
    c.set_aside = {own("S")};
    struct Case {
        std::vector<std::string> stored, requested, result;
    } cases[] = {
        {{"A", "S", "B"}, {"B", "A"}, {"B", "A", "S"}},
        {{"S", "A"}, {"A"}, {"S", "A"}},
        {{}, {"S"}, {}},
        {{"A", "S"}, {}, {"S"}},
        {{}, {"B", "gone", "B", "builtin:email"}, {"B", "builtin:email"}},
    };
    for (const auto& k : cases) {
        // Only the order changes between rows; the prompts themselves are shared.
        c.order = k.stored;
        EXPECT_EQ(place_order(c, k.requested), k.result);
    }
}

TEST(Prompts, ResetLeavesTheBuiltIns) {
    Content c = reset_content();
    // With no stored default, lookups fall back to the first built-in.
    EXPECT_TRUE(c.custom.empty() && c.set_aside.empty() && c.order.empty() && !c.default_id);
    EXPECT_EQ(library_view(c).size(), 4u);
}

TEST(Prompts, RenderPlaceholderAndWrapper) {
    Content c;
    // One prompt has two placeholders and the other none, to cover both substitution and the added
    // wrapper.
    c.custom = {own("two", "Twice", "A {{note}} B {{note}}"), own("plain", "Plain", "Summarise this.  \n")};
    auto def = render_prompt(c, std::nullopt, "one two three", std::nullopt);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->name, "Summarize");
    std::string expected = builtin_prompts({})[0].body;
    // 8 is the length of "{{note}}".
    expected.replace(expected.find("{{note}}"), 8, "one two three");
    EXPECT_EQ(def->text, expected);

    EXPECT_EQ(render_prompt(c, std::string("two"), "x", std::nullopt)->text, "A x B x");
    // Inserted note text is not scanned again, so a note that itself contains the placeholder
    // comes out literally.
    EXPECT_EQ(render_prompt(c, std::string("two"), "{{note}}", std::nullopt)->text, "A {{note}} B {{note}}");
    // Trailing whitespace is trimmed from the body before the wrapper is appended, which keeps
    // exactly one blank line between them.
    EXPECT_EQ(render_prompt(c, std::string("plain"), "x", std::nullopt)->text,
              "Summarise this.\n\n--- TRANSCRIPT ---\nx\n--- END TRANSCRIPT ---");
    // The title is trimmed and placed before the note at both placeholders, while the note keeps
    // its leading space. A title of only spaces counts as none.
    EXPECT_EQ(render_prompt(c, std::string("two"), " hello", std::string("  Standup  "))->text,
              "A Note title: Standup\n\n hello B Note title: Standup\n\n hello");
    EXPECT_EQ(render_prompt(c, std::string("two"), " hello", std::string("   "))->text, "A  hello B  hello");

    // A blank note succeeds with the prompt's name and empty text, so callers must check the text
    // and not only for an error. The id is resolved first: an unknown one fails even when the note
    // is blank.
    auto blank = render_prompt(c, std::string("two"), "  \n", std::nullopt);
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, (RenderedPrompt{"Twice", ""}));
    EXPECT_EQ(render_prompt(c, std::string("nope"), "  \n", std::nullopt).error().kind, PromptErrorKind::NotFound);
    c.set_aside = {own("aside")};
    EXPECT_FALSE(find_prompt(c, std::string("aside")));
}

}  // namespace
}  // namespace zelmapp::prompts
