// The transform configuration: defaults, the stored form as settings.json
// holds it, and the start-up filling of TransformState.
#include <gtest/gtest.h>

#include "settings/state.h"
#include "settings/transform_fields.h"
#include "transforms/config.h"
#include "transforms/transforms.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

// Checks the transform configuration without an app: the built-in lists, reading and writing the
// stored form, filling the state at start-up, and copying that state into a snapshot for the
// pipeline. Throughout, a list without a value means the built-in one, while an empty list is the
// user's own choice and must stay empty at each of these steps.
TEST(TransformConfig, DefaultsAreTheListsThePipelineFallsBackOn) {
    EXPECT_EQ(transform_defaults_json().dump(),
              R"({"filler_words":["um","umm","uh","uhh","er","erm","ah","hmm"],)"
              R"("backtrack_triggers":["scratch that","delete that","strike that","ignore that","no wait"]})");
    EXPECT_EQ(default_filler_words().size(), 8u);
    EXPECT_EQ(default_backtrack_triggers().size(), 5u);
}

// Missing keys take defaults, but an entry inside a list has none: a rule without its "to" or a
// snippet without its expansion makes read_config return nothing for the whole configuration.
TEST(TransformConfig, StoredFormReadsMissingKeysAsDefaultsAndWritesNullLists) {
    auto only_fillers = read_config(nlohmann::json::parse(R"({"remove_fillers": true})"));
    ASSERT_TRUE(only_fillers);
    EXPECT_TRUE(only_fillers->remove_fillers);
    EXPECT_FALSE(only_fillers->enable_backtrack);
    EXPECT_FALSE(only_fillers->filler_words.has_value());
    EXPECT_TRUE(only_fillers->dictionary.empty());
    // Compared as text, so the order of the keys counts too, and it is not alphabetical. Unset
    // lists are written as null, not left out.
    EXPECT_EQ(config_to_json(*only_fillers).dump(),
              R"({"remove_fillers":true,"enable_backtrack":false,"filler_words":null,)"
              R"("backtrack_triggers":null,"dictionary":[],"snippets":[]})");

    auto empty_list = read_config(nlohmann::json::parse(R"({"filler_words": []})"));
    ASSERT_TRUE(empty_list);
    ASSERT_TRUE(empty_list->filler_words.has_value());
    EXPECT_TRUE(empty_list->filler_words->empty());
    EXPECT_NE(config_to_json(*empty_list).dump().find(R"("filler_words":[])"), std::string::npos);

    EXPECT_FALSE(read_config(nlohmann::json::parse(R"({"dictionary": [{"from": "jon"}]})")));
    EXPECT_FALSE(read_config(nlohmann::json::parse(R"({"snippets": [{"trigger": "sig"}]})")));
}

// Runs the start-up filling over four settings files and checks when the two pad-name rules are
// added.
TEST(TransformConfig, StartUpPutsThePadNameRulesInOnlyOnAFirstRun) {
    struct Case {
        const char* settings;  // settings.json as read; "" for no file
        std::size_t rules;
        bool pad_rules;
    } cases[] = {
        {"", 2, true},
        {R"({"transforms": {"remove_fillers": true}})", 2, true},
        // The user deleted every rule: they stay deleted after a restart.
        {R"({"transforms": {"dictionary": []}})", 0, false},
        {R"({"transforms": {"dictionary": [{"from": "jon", "to": "John"}]}})", 1, false},
    };
    for (const auto& c : cases) {
        nlohmann::json file = *c.settings ? nlohmann::json::parse(c.settings) : nlohmann::json::object();
        TransformConfig config;
        if (file.contains("transforms")) config = *read_config(file["transforms"]);
        TransformState state;
        // The second and third rows both give an empty dictionary in config, and only this flag
        // tells them apart: with no "dictionary" key the two rules are added, with an empty list
        // there they are not.
        bool stored = file.contains("transforms") && file["transforms"].contains("dictionary");
        load_transform_state(state, config, {" Kubernetes ", "kubernetes", ""}, true, stored);
        EXPECT_EQ(state.dictionary.size(), c.rules) << c.settings;
        if (c.pad_rules) {
            EXPECT_EQ(state.dictionary[0].to, "ZelmPad");
            EXPECT_EQ(state.dictionary[1].to, "ZelmPad");
            // One mishearing as one word, one as two.
            EXPECT_EQ(state.dictionary[0].from.find(' '), std::string::npos);
            EXPECT_NE(state.dictionary[1].from.find(' '), std::string::npos);
        }
        // Three words went in; trimming, ignoring case and dropping the blank one leave a single
        // word.
        EXPECT_EQ(state.vocabulary, std::vector<std::string>{"Kubernetes"});
        EXPECT_TRUE(state.spoken_punctuation);
    }
}

// Runs the start-up rules through the real pipeline, with the name misheard once as one word and
// once as two.
TEST(TransformConfig, PadNameRulesCorrectBothMishearings) {
    TransformSnapshot s;
    s.dictionary = pad_name_rules();
    EXPECT_EQ(run_pipeline("open zelmpad and zelm pad", s, 0, CallKind::Polished).text, "open ZelmPad and ZelmPad");
}

TEST(TransformConfig, SnapshotCopiesTheState) {
    TransformState state;
    state.dictionary = {{"a", "b"}};
    // A set but empty list. If the copy turned it into no value, the built-in list would apply and
    // "um" would vanish below.
    state.filler_words = std::vector<std::string>{};
    state.remove_fillers = true;
    auto snap = take_snapshot(state);
    EXPECT_EQ(snap.dictionary.size(), 1u);
    ASSERT_TRUE(snap.filler_words.has_value());
    EXPECT_TRUE(snap.filler_words->empty());
    EXPECT_TRUE(snap.remove_fillers);
    // An empty own filler list removes nothing, even with the stage on.
    EXPECT_EQ(run_pipeline("um hello", snap, 0, CallKind::Polished).text, "um hello");
}
