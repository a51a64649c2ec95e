// The transform configuration commands through the dispatcher: the list
// check and its refusal, argument errors, what reaches settings.json and what
// a restart reads back from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "log_recorder.h"
#include "settings/document.h"
#include "app/settings_snapshot.h"
#include "settings/support.h"
#include "shell/dispatch.h"
#include "shell/reply_log.h"
#include "transforms/config.h"
#include "transforms/transforms.h"

namespace zelmapp {
namespace {

using nlohmann::json;
using platform::Reply;
using settings::testing::TestApp;
using test_support::LogRecorder;
using testing_support::ReplyLog;

const std::string REFUSAL = json("saved transform lists have not been loaded; save refused").dump();

class TransformCommands : public ::testing::Test {
protected:
    // A start of the program over the data folder: the settings load, then
    // the transform state filled the way start-up fills it.
    void start() {
        t.restart();
        auto loaded = settings::load_startup_settings(t.app());
        transforms::load_transform_state(t.app().get<TransformState>(), loaded);
    }

    // A page's get_settings, which opens the whole-list setters.
    json read_settings_like_a_page() { return json::parse(settings::get_settings(t.app())); }

    Reply send(std::string name, json payload = json::object()) {
        auto log = std::make_shared<ReplyLog>();
        platform::CommandCall call{std::move(name), std::move(payload), "main", log->responder()};
        EXPECT_TRUE(lib::dispatch_command(t.app(), std::move(call)));
        EXPECT_TRUE(log->wait_for(1));
        auto replies = log->replies();
        return replies.empty() ? Reply{Reply::Kind::Rejection, "no reply", {}} : replies.front();
    }

    json stored_transforms() { return json::parse(t.read_settings())["transforms"]; }

    TransformState& state() { return t.app().get<TransformState>(); }

    TestApp t;
};

TEST_F(TransformCommands, WholeListSettersAreRefusedUntilAPageReadTheSettings) {
    start();
    const std::pair<const char*, json> calls[] = {
        {"set_filler_words", {{"words", {"um"}}}},
        {"set_backtrack_triggers", {{"triggers", {"oops"}}}},
        {"set_dictionary", {{"rules", {{{"from", "jon"}, {"to", "John"}}}}}},
        {"set_snippets", {{"snippets", {{{"trigger", "sig"}, {"expansion", "-- Ada"}}}}}},
        {"set_vocabulary", {{"words", {"Kubernetes"}}}},
    };
    for (const auto& [name, payload] : calls) {
        Reply r = send(name, payload);
        EXPECT_EQ(r.kind, Reply::Kind::Rejection) << name;
        EXPECT_EQ(r.json, REFUSAL) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(t.settings_file()));
    EXPECT_EQ(state().dictionary.size(), 2u);  // the first run's pad-name rules, untouched
    EXPECT_FALSE(state().filler_words.has_value());

    // The switches are never refused.
    Reply flags = send("set_transform_flags", {{"removeFillers", true}, {"enableBacktrack", false}});
    EXPECT_EQ(flags.kind, Reply::Kind::Success);
    EXPECT_EQ(flags.json, "null");
    EXPECT_TRUE(stored_transforms()["remove_fillers"].get<bool>());

    // After one get_settings the same call goes through.
    read_settings_like_a_page();
    Reply words = send("set_filler_words", {{"words", {"um"}}});
    EXPECT_EQ(words.kind, Reply::Kind::Success);
    EXPECT_EQ(stored_transforms()["filler_words"], json({"um"}));
}

TEST_F(TransformCommands, NullAndEmptyListsRoundTripThroughSettingsJson) {
    start();
    read_settings_like_a_page();
    ASSERT_EQ(send("set_filler_words", {{"words", json::array()}}).json, "null");
    ASSERT_EQ(send("set_dictionary", {{"rules", json::array()}}).json, "null");
    json stored = stored_transforms();
    EXPECT_EQ(stored["filler_words"], json::array());  // an own empty list, not the built-in one
    EXPECT_TRUE(stored["backtrack_triggers"].is_null());
    EXPECT_EQ(stored["dictionary"], json::array());

    // A restart reads back exactly that: no filler word at all, the built-in
    // triggers, and the deleted pad-name rules stay deleted.
    start();
    ASSERT_TRUE(state().filler_words.has_value());
    EXPECT_TRUE(state().filler_words->empty());
    EXPECT_FALSE(state().backtrack_triggers.has_value());
    EXPECT_TRUE(state().dictionary.empty());

    transforms::TransformSnapshot snap = transforms::take_snapshot(state());
    snap.remove_fillers = true;
    EXPECT_EQ(transforms::run_pipeline("um hello", snap, 0, transforms::CallKind::Polished).text, "um hello");
}

TEST_F(TransformCommands, RulesAndSnippetsAreStoredAsSent) {
    start();
    read_settings_like_a_page();
    json rules = {{{"from", " jon, JOHN "}, {"to", ""}}, {{"from", "dave"}, {"to", "Dave"}}};
    ASSERT_EQ(send("set_dictionary", {{"rules", rules}}).json, "null");
    json snippets = {{{"trigger", "sig"}, {"expansion", "-- Ada\n"}}};
    ASSERT_EQ(send("set_snippets", {{"snippets", snippets}}).json, "null");
    json stored = stored_transforms();
    EXPECT_EQ(stored["dictionary"], rules);
    EXPECT_EQ(stored["snippets"], snippets);
    start();
    ASSERT_EQ(state().dictionary.size(), 2u);
    EXPECT_EQ(state().dictionary[0].from, " jon, JOHN ");
    EXPECT_EQ(state().dictionary[0].to, "");
}

TEST_F(TransformCommands, VocabularyRepliesTheCleanedListItStores) {
    start();
    read_settings_like_a_page();
    json many = json::array();
    for (int i = 0; i < 150; ++i) many.push_back("w" + std::to_string(i));
    Reply r = send("set_vocabulary", {{"words", many}});
    ASSERT_EQ(r.kind, Reply::Kind::Success);
    EXPECT_EQ(json::parse(r.json).size(), 100u);

    Reply k = send("set_vocabulary", {{"words", {"Kubernetes", " kubernetes "}}});
    EXPECT_EQ(k.json, R"(["Kubernetes"])");
    EXPECT_EQ(json::parse(t.read_settings())["vocabulary"], json({"Kubernetes"}));
}

TEST_F(TransformCommands, ArgumentsThatDoNotDecodeChangeNothing) {
    start();
    read_settings_like_a_page();
    struct Case {
        const char* name;
        json payload;
        const char* rejection;
    } cases[] = {
        {"set_dictionary", {{"rules", {{{"from", "jon"}}}}}, "missing field `to`"},
        {"set_dictionary", {{"rules", {{{"from", 5}, {"to", "x"}}}}}, "invalid type: integer `5`, expected a string"},
        {"set_snippets", {{"snippets", {{{"expansion", "x"}}}}}, "missing field `trigger`"},
        {"set_transform_flags", {{"removeFillers", nullptr}, {"enableBacktrack", true}},
         "invalid type: null, expected a boolean"},
        {"set_filler_words", json::object(), "command set_filler_words missing required key words"},
        {"set_vocabulary", {{"words", {"ok", 3}}}, "invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases) {
        Reply r = send(c.name, c.payload);
        EXPECT_EQ(r.kind, Reply::Kind::Rejection) << c.name;
        EXPECT_EQ(r.json, json(c.rejection).dump()) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(t.settings_file()));
    EXPECT_EQ(state().dictionary.size(), 2u);
    EXPECT_FALSE(state().remove_fillers);
}

TEST_F(TransformCommands, DefaultsAreTheBuiltInListsWhateverTheUserSet) {
    start();
    read_settings_like_a_page();
    send("set_filler_words", {{"words", {"like"}}});
    send("set_backtrack_triggers", {{"triggers", json::array()}});
    Reply r = send("get_transform_defaults");
    EXPECT_EQ(r.kind, Reply::Kind::Success);
    EXPECT_EQ(r.json, transforms::transform_defaults_json().dump());
    EXPECT_EQ(json::parse(r.json)["filler_words"].front(), "um");
}

TEST_F(TransformCommands, LogLinesCarryCountsOnly) {
    start();
    read_settings_like_a_page();
    LogRecorder log;
    send("set_dictionary", {{"rules", {{{"from", "secretname"}, {"to", "Secret Name"}}}}});
    send("set_snippets", {{"snippets", {{{"trigger", "addr"}, {"expansion", "1 Private Lane"}}}}});
    send("set_backtrack_triggers", {{"triggers", {"oops", "no no"}}});
    send("set_transform_flags", {{"removeFillers", false}, {"enableBacktrack", true}});
    std::vector<std::string> ours;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.message.find("secret"), std::string::npos);
        EXPECT_EQ(line.message.find("Private"), std::string::npos);
        EXPECT_EQ(line.message.find("oops"), std::string::npos);
        if (line.target == "zelmapp_lib::commands") ours.push_back(line.message);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"transforms: dictionary set to 1 rules", "transforms: snippets set to 1",
                                              "transforms: backtrack_triggers set to 2 phrase(s)",
                                              "transforms: remove_fillers=false, enable_backtrack=true"}));
}

}  // namespace
}  // namespace zelmapp
