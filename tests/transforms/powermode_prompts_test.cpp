/*
 * Checks the clean-up of user-edited settings: lists of app names, and custom prompts. App names
 * are put into one form and bad entries are silently dropped. Prompts are held to the same kind of
 * rules in two ways: validate_custom refuses an edited set and names the first broken rule, while
 * classify_loaded takes what was stored and moves entries that clash or do not fit into set_aside,
 * so nothing the user wrote is lost.
 */
#include <gtest/gtest.h>

#include "transforms/powermode.h"
#include "transforms/prompts.h"

namespace zelmapp {
namespace {

TEST(ClampAppList, CleansEachEntry) {
    struct Case {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {"folder cut off, lower-cased", {"  C:\\Program Files\\Code.EXE  "}, {"code.exe"}},
        {"forward slash, spaces inside the name kept", {"/usr/bin/ My Editor "}, {"my editor"}},
        {"full lower-casing", {"ÄRGER.EXE", "ΣΟΦΟΣ"}, {"ärger.exe", "σοφος"}},
        {"empty after the cut", {"C:\\tools\\", "   "}, {}},
        {"repeats in another case", {"Word.exe", "c:/x/WORD.EXE", "word.exe"}, {"word.exe"}},
        {"control characters", {"a\tb.exe", "del\x7f.exe", "c1\xc2\x85.exe", "ok.exe"}, {"ok.exe"}},
        {"128 characters kept, 129 dropped", {std::string(128, 'a'), std::string(129, 'b')}, {std::string(128, 'a')}},
    };
    // The cut at the last slash of either kind comes before the other checks, so "C:\tools\"
    // leaves nothing and is dropped, and "c:/x/WORD.EXE" counts as a repeat of "Word.exe".
    for (const auto& c : cases) EXPECT_EQ(powermode::clamp_app_list(c.in), c.out) << c.what;

    // The length is counted in characters, not bytes.
    std::string wide;
    // Each of these letters is two bytes in UTF-8, so the name is 256 bytes long and still within
    // the limit of 128.
    for (int i = 0; i < 128; ++i) wide += "é";
    EXPECT_EQ(powermode::clamp_app_list({wide}), std::vector{wide});
}

TEST(ClampAppList, KeepsAtMostFiftyInInputOrder) {
    std::vector<std::string> in;
    for (int i = 0; i < 60; ++i) in.push_back("app" + std::to_string(i) + ".exe");
    in.insert(in.begin() + 1, "APP0.EXE");
    auto out = powermode::clamp_app_list(in);
    ASSERT_EQ(out.size(), 50u);
    EXPECT_EQ(out.front(), "app0.exe");
    EXPECT_EQ(out[1], "app1.exe");
    // The repeat at the second place must not use up one of the fifty. If it did, the list would
    // end at app48.exe.
    EXPECT_EQ(out.back(), "app49.exe");
}

// The default body is valid, so a case that sets just an id or a name can fail on nothing else.
Prompt prompt(std::string id, std::string name, std::string body = "Tidy {{note}}") {
    return Prompt{std::move(id), std::move(name), std::move(body)};
}

TEST(ValidateCustom, FirstBrokenRuleWithItsIndex) {
    using K = prompts::PromptErrorKind;
    struct Case {
        const char* what;
        Prompt second;
        std::optional<K> kind;
    } cases[] = {
        {"fine", prompt("p-2", "Second"), std::nullopt},
        {"empty id", prompt("", "Second"), K::BadId},
        {"65-character id", prompt(std::string(65, 'a'), "Second"), K::BadId},
        {"64-character id", prompt(std::string(64, 'a'), "Second"), std::nullopt},
        {"built-in id", prompt("builtin:mine", "Second"), K::BadId},
        {"id with a dot", prompt("p.2", "Second"), K::BadId},
        {"repeated id", prompt("p-1", "Second"), K::DuplicateId},
        {"blank name", prompt("p-2", " \t "), K::NameEmpty},
        {"name on two lines", prompt("p-2", "Two\nlines"), K::NameLineBreak},
        {"81-character name", prompt("p-2", std::string(81, 'n')), K::NameTooLong},
        {"80 characters once trimmed", prompt("p-2", "  " + std::string(80, 'n') + "  "), std::nullopt},
        {"a built-in's name", prompt("p-2", " summarize "), K::NameTaken},
        {"an earlier name in another case", prompt("p-2", "FIRST"), K::NameTaken},
        {"blank body", prompt("p-2", "Second", "\n "), K::BodyEmpty},
        {"body over 8000 characters", prompt("p-2", "Second", std::string(8001, 'b')), K::BodyTooLong},
        {"body of 8000 characters", prompt("p-2", "Second", std::string(8000, 'b')), std::nullopt},
    };
    for (const auto& c : cases) {
        prompts::Content candidate;
        // The first prompt is valid and the one under test comes second, so each error must carry
        // index 1. It also gives the repeated id and the repeated name something to clash with.
        // Names are compared trimmed and without regard to case, and their length is taken after
        // trimming: 80 letters with two spaces on each side pass.
        candidate.custom = {prompt("p-1", "First"), c.second};
        auto checked = prompts::validate_custom(candidate);
        if (!c.kind) {
            EXPECT_TRUE(checked.has_value()) << c.what;
            continue;
        }
        ASSERT_FALSE(checked.has_value()) << c.what;
        EXPECT_EQ(checked.error(), (prompts::PromptError{*c.kind, 1})) << c.what;
    }
}

TEST(ValidateCustom, CountAndDefault) {
    using K = prompts::PromptErrorKind;
    prompts::Content many;
    for (int i = 0; i < 51; ++i) many.custom.push_back(prompt("p-" + std::to_string(i), "N" + std::to_string(i)));
    // Too many prompts is a fault of the whole list, so the error has no index. Removing one
    // leaves 50, which is allowed.
    EXPECT_EQ(prompts::validate_custom(many).error(), (prompts::PromptError{K::TooMany, std::nullopt}));
    many.custom.pop_back();
    EXPECT_TRUE(prompts::validate_custom(many));

    prompts::Content c;
    c.custom = {prompt("p-1", "First")};
    c.set_aside = {prompt("old", "Old")};
    // The default may point at a built-in prompt, a custom one or one that was set aside, so
    // setting a prompt aside does not make the user's choice invalid.
    for (const char* ok : {"builtin:email", "p-1", "old"}) {
        c.default_id = ok;
        EXPECT_TRUE(prompts::validate_custom(c)) << ok;
    }
    c.default_id = "gone";
    EXPECT_EQ(prompts::validate_custom(c).error(), (prompts::PromptError{K::DefaultMissing, std::nullopt}));
}

TEST(ClassifyLoaded, SetsAsideTheLaterOfTwoAndEverythingPastFifty) {
    std::vector<Prompt> stored = {prompt("a", "Alpha"), prompt("b", "alpha"), prompt("a", "Other"),
                                  prompt("c", "Gamma")};
    for (int i = 0; i < 50; ++i) stored.push_back(prompt("n" + std::to_string(i), "N" + std::to_string(i)));
    // Of the 54 stored prompts, "b" repeats a name and the second "a" repeats an id. That leaves
    // a, c and n0 to n47 as the fifty kept, with n48 and n49 over the limit. Set aside are then
    // the earlier z, those two repeats and those two extras, 5 in all.
    auto content = prompts::classify_loaded(stored, {prompt("z", "Kept aside")}, "gone", {"c", "x"});
    ASSERT_EQ(content.custom.size(), 50u);
    EXPECT_EQ(content.custom[0].id, "a");
    EXPECT_EQ(content.custom[1].id, "c");
    EXPECT_EQ(content.custom.back().id, "n47");
    ASSERT_EQ(content.set_aside.size(), 5u);
    EXPECT_EQ(content.set_aside[0].id, "z");
    EXPECT_EQ(content.set_aside[1].name, "alpha");
    EXPECT_EQ(content.set_aside[2].name, "Other");
    EXPECT_EQ(content.set_aside[3].id, "n48");
    // Unlike validate_custom, loading accepts a default that names no prompt, and an order with an
    // unknown id, and hands both back unchanged.
    EXPECT_EQ(content.default_id, "gone");
    EXPECT_EQ(content.order, (std::vector<std::string>{"c", "x"}));
}

}  // namespace
}  // namespace zelmapp
