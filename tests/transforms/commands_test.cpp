// The transform configuration commands through the dispatcher: the list
// check and its refusal, argument errors, what reaches settings.json and what
// a restart reads back from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Sends transform commands through the real dispatcher and checks each one in up to four places:
// the reply, the in-memory state, the settings file, and the state after a restart. Each test
// begins with start(), which loads the settings and fills the state. Tests that need whole-list
// setters to get past the refusal then read the settings once, as a page would. send() passes one
// command on and hands back its first reply. Replies hold JSON text, so the expected sentences are
// dumped too, which puts the quotes around them.
const std::string REFUSAL = json("saved transform lists have not been loaded; save refused").dump();

// Fixture around one TestApp whose data folder outlives start(), so a test can save, call start()
// again and see what a fresh run makes of the file.
class TransformCommands : public ::testing::Test {
protected:
    // A start of the program over the data folder: the settings load, then
    // the transform state filled the way start-up fills it.
    void start() {
        // The order matters: the restart comes first, the settings are then read for the restarted
        // app, and the transform state is filled from what was read. A file written with
        // write_settings() must therefore be in place before start().
        t.restart();
        auto loaded = settings::load_startup_settings(t.app());
        transforms::load_transform_state(t.app().get<TransformState>(), loaded);
    }

    // A page's get_settings, which opens the whole-list setters.
    json read_settings_like_a_page() { return json::parse(settings::get_settings(t.app())); }

    // Dispatches one command and waits for its reply. The checks in here are EXPECT, because
    // gtest's ASSERT returns without a value and cannot be used in a function that returns a
    // Reply.
    Reply send(std::string name, json payload = json::object()) {
        auto log = std::make_shared<ReplyLog>();
        platform::CommandCall call{std::move(name), std::move(payload), "main", log->responder()};
        EXPECT_TRUE(lib::dispatch_command(t.app(), std::move(call)));
        EXPECT_TRUE(log->wait_for(1));
        auto replies = log->replies();
        // Calling front() on an empty vector is undefined, so a command that never answered yields
        // a made-up rejection and the calling test fails on its own checks.
        return replies.empty() ? Reply{Reply::Kind::Rejection, "no reply", {}} : replies.front();
    }

    // Parses the file afresh on each call, so it shows what was really saved and not what the
    // state holds in memory.
    json stored_transforms() { return json::parse(t.read_settings())["transforms"]; }

    // Looked up on each call, so that no test carries a reference to the state across a start().
    TransformState& state() { return t.app().get<TransformState>(); }

    TestApp t;
};

TEST_F(TransformCommands, WholeListSettersAreRefusedUntilAPageReadTheSettings) {
    start();
    // All five payloads are well formed, so the only ground for refusing them is that the settings
    // have not been read yet.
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
    // Neither the start nor the five refused calls may create the file.
    EXPECT_FALSE(std::filesystem::exists(t.settings_file()));
    EXPECT_EQ(state().dictionary.size(), 2u);  // the first run's pad-name rules, untouched
    // No value means the user never set a list of their own, which is different from an empty
    // list.
    EXPECT_FALSE(state().filler_words.has_value());

    // The switches are never refused.
    Reply flags = send("set_transform_flags", {{"removeFillers", true}, {"enableBacktrack", false}});
    EXPECT_EQ(flags.kind, Reply::Kind::Success);
    EXPECT_EQ(flags.json, "null");
    // The argument arrives as removeFillers but is stored as remove_fillers.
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
    // A setter with nothing to give back replies with JSON null, while a rejection carries a
    // quoted sentence, so this one comparison also proves success.
    ASSERT_EQ(send("set_filler_words", {{"words", json::array()}}).json, "null");
    ASSERT_EQ(send("set_dictionary", {{"rules", json::array()}}).json, "null");
    json stored = stored_transforms();
    EXPECT_EQ(stored["filler_words"], json::array());  // an own empty list, not the built-in one
    // Never sent in this test, so it is written as null, which stands for the built-in triggers.
    EXPECT_TRUE(stored["backtrack_triggers"].is_null());
    EXPECT_EQ(stored["dictionary"], json::array());

    // A restart reads back exactly that: no filler word at all, the built-in
    // triggers, and the deleted pad-name rules stay deleted.
    start();
    ASSERT_TRUE(state().filler_words.has_value());
    EXPECT_TRUE(state().filler_words->empty());
    EXPECT_FALSE(state().backtrack_triggers.has_value());
    EXPECT_TRUE(state().dictionary.empty());

    // The stage is switched on in the snapshot only. With it off, "um" would survive anyway and
    // the check would prove nothing about the empty list.
    transforms::TransformSnapshot snap = transforms::take_snapshot(state());
    snap.remove_fillers = true;
    EXPECT_EQ(transforms::run_pipeline("um hello", snap, 0, transforms::CallKind::Polished).text, "um hello");
}

TEST_F(TransformCommands, RulesAndSnippetsAreStoredAsSent) {
    start();
    read_settings_like_a_page();
    // The outer spaces, the comma, the capitals and the empty replacement are there to show that
    // rules are not tidied on the way in: " jon, JOHN " must come back with its spaces, even after
    // a restart.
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

// `n` copies of a character four bytes long: a limit counts characters, not bytes.
std::string chars(std::size_t n, const char* one = "\xF0\x9F\x98\x80") {
    // With the default character, chars(64) is 256 bytes long, so a limit that counted bytes would
    // refuse it.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += one;
    return out;
}

// One limited text field. A command whose entries have two limited fields takes two rows, since
// each field has its own sentence, and for snippets also its own limit: 200 for the trigger, 8000
// for the expansion.
struct LimitCase {
    const char* command;
    const char* key;
    std::size_t limit;
    const char* sentence;
    json (*entry)(const std::string& text);  // one list entry holding `text` in the limited field
};

// Each entry function fills just the field under test and keeps the other one short, so a
// rejection can only come from the limit that its row names.
const LimitCase LIMITS[] = {
    {"set_dictionary", "rules", 200, "Keep each \u201Cheard as\u201D to 200 characters or fewer.",
     [](const std::string& t) { return json{{"from", t}, {"to", "x"}}; }},
    {"set_dictionary", "rules", 200, "Keep each \u201Cwrite as\u201D to 200 characters or fewer.",
     [](const std::string& t) { return json{{"from", "x"}, {"to", t}}; }},
    {"set_snippets", "snippets", 200, "Keep each snippet\u2019s \u201CWhen I say\u201D to 200 characters or fewer.",
     [](const std::string& t) { return json{{"trigger", t}, {"expansion", "x"}}; }},
    {"set_snippets", "snippets", 8000, "Keep each snippet\u2019s text to 8000 characters or fewer.",
     [](const std::string& t) { return json{{"trigger", "sig"}, {"expansion", t}}; }},
    {"set_filler_words", "words", 64, "Keep each filler word to 64 characters or fewer.",
     [](const std::string& t) { return json(t); }},
    {"set_backtrack_triggers", "triggers", 64, "Keep each correction phrase to 64 characters or fewer.",
     [](const std::string& t) { return json(t); }},
};

TEST_F(TransformCommands, EachTextAtItsLimitIsStoredAndOneCharacterMoreIsRefusedWithItsSentence) {
    start();
    read_settings_like_a_page();
    for (const auto& c : LIMITS) {
        SCOPED_TRACE(std::string(c.command) + " " + c.sentence);
        // The long entry comes second, so a check that looked at the first entry alone would be
        // caught.
        const json at = json::array({c.entry("short"), c.entry(chars(c.limit))});
        Reply ok = send(c.command, {{c.key, at}});
        EXPECT_EQ(ok.kind, Reply::Kind::Success);
        const std::string before = t.read_settings();

        // One character more also makes it a different text from the one just stored, so the
        // allowance for texts already stored does not cover it: chars(201) is refused although
        // chars(200) is in the list.
        Reply over = send(c.command, {{c.key, json::array({c.entry("short"), c.entry(chars(c.limit + 1))})}});
        EXPECT_EQ(over.kind, Reply::Kind::Rejection);
        EXPECT_EQ(over.json, json(c.sentence).dump());
        EXPECT_EQ(t.read_settings(), before) << "a refused list is neither stored nor saved";
    }
    // A word to recognise over its 64 is left out of the list the reply gives back, not refused.
    Reply words = send("set_vocabulary", {{"words", {chars(64), chars(65), "Kubernetes"}}});
    // Of the three words sent, the one with 65 characters is missing and the other two keep their
    // order.
    EXPECT_EQ(words.json, json({chars(64), "Kubernetes"}).dump());
    // Plain letters count the same as the four-byte ones.
    EXPECT_EQ(send("set_filler_words", {{"words", {std::string(64, 'a')}}}).kind, Reply::Kind::Success);
    EXPECT_EQ(send("set_filler_words", {{"words", {std::string(65, 'a')}}}).kind, Reply::Kind::Rejection);
    // Checks the memory side of a refusal: the list is still the one with 64 letters, not the
    // refused one with 65.
    std::lock_guard lock(state().mu);
    ASSERT_TRUE(state().filler_words.has_value());
    EXPECT_EQ(*state().filler_words, std::vector<std::string>{std::string(64, 'a')});
}

TEST_F(TransformCommands, TextsStoredOverTheLimitsLoadWholeAndMayBeSentBackButNotChanged) {
    // Each is over the limit for its field: 300 against 200, 9000 against 8000, and 100 against
    // 64. The expansion uses a two-byte character, so it is 18000 bytes long.
    const std::string heard = chars(300, "a"), expansion = chars(9000, "\xC3\xA9"), filler = chars(100, "u");
    t.write_settings(json{{"settings_schema", 1},
                          {"transforms",
                           {{"dictionary", {{{"from", heard}, {"to", "Heard"}}}},
                            {"snippets", {{{"trigger", "sig"}, {"expansion", expansion}}}},
                            {"filler_words", {filler}}}}}
                         .dump());
    start();
    {
        // The block releases the lock before the commands below change the same state.
        std::lock_guard lock(state().mu);
        ASSERT_EQ(state().dictionary.size(), 1u);
        EXPECT_EQ(state().dictionary[0].from, heard);
        ASSERT_EQ(state().snippets.size(), 1u);
        EXPECT_EQ(state().snippets[0].expansion, expansion);
        EXPECT_EQ(state().filler_words, std::optional(std::vector<std::string>{filler}));
    }
    read_settings_like_a_page();

    // A new rule beside the long one: the long one goes back as it was.
    json rules = {{{"from", heard}, {"to", "Heard"}}, {{"from", "jon"}, {"to", "John"}}};
    ASSERT_EQ(send("set_dictionary", {{"rules", rules}}).kind, Reply::Kind::Success);
    EXPECT_EQ(stored_transforms()["dictionary"], rules);
    // The trigger is new but the long expansion is not, and that is accepted: the allowance
    // belongs to the single text, not to the snippet as a whole.
    ASSERT_EQ(send("set_snippets", {{"snippets", {{{"trigger", "sig, signature"}, {"expansion", expansion}}}}}).kind,
              Reply::Kind::Success);
    ASSERT_EQ(send("set_filler_words", {{"words", {filler, "um"}}}).kind, Reply::Kind::Success);

    // Changed, it is a new text and must fit.
    Reply longer = send("set_dictionary", {{"rules", {{{"from", heard + "b"}, {"to", "Heard"}}}}});
    // The new text has 301 characters and matches nothing stored, so the limit of 200 applies to
    // it.
    EXPECT_EQ(longer.kind, Reply::Kind::Rejection);
    EXPECT_EQ(stored_transforms()["dictionary"], rules);
    // A stored text is kept for its own field only.
    EXPECT_EQ(send("set_dictionary", {{"rules", {{{"from", heard}, {"to", heard}}}}}).kind, Reply::Kind::Rejection);
    // Here the trigger is the stored one, but the added mark makes the expansion a new text of
    // 9001 characters.
    EXPECT_EQ(send("set_snippets", {{"snippets", {{{"trigger", "sig"}, {"expansion", expansion + "!"}}}}}).kind,
              Reply::Kind::Rejection);
}

TEST_F(TransformCommands, VocabularyRepliesTheCleanedListItStores) {
    start();
    read_settings_like_a_page();
    json many = json::array();
    for (int i = 0; i < 150; ++i) many.push_back("w" + std::to_string(i));
    Reply r = send("set_vocabulary", {{"words", many}});
    ASSERT_EQ(r.kind, Reply::Kind::Success);
    // A list of 150 different words is cut to 100 and still succeeds; too many words are no reason
    // to refuse.
    EXPECT_EQ(json::parse(r.json).size(), 100u);

    Reply k = send("set_vocabulary", {{"words", {"Kubernetes", " kubernetes "}}});
    // Spaces around a word are trimmed and case is ignored when looking for duplicates, so the
    // second entry equals the first, whose spelling stays.
    EXPECT_EQ(k.json, R"(["Kubernetes"])");
    // The vocabulary is stored at the top level of the file, not under "transforms" like the other
    // lists.
    EXPECT_EQ(json::parse(t.read_settings())["vocabulary"], json({"Kubernetes"}));
}

TEST_F(TransformCommands, ArgumentsThatDoNotDecodeChangeNothing) {
    start();
    // Without this the list setters would be refused before their arguments mattered, and the
    // sentences below would not appear.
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
    // Opening the setters with get_settings must not write the file either, so its absence covers
    // that call as well as the failed ones.
    EXPECT_FALSE(std::filesystem::exists(t.settings_file()));
    EXPECT_EQ(state().dictionary.size(), 2u);
    EXPECT_FALSE(state().remove_fillers);
}

TEST_F(TransformCommands, DefaultsAreTheBuiltInListsWhateverTheUserSet) {
    start();
    read_settings_like_a_page();
    send("set_filler_words", {{"words", {"like"}}});
    // One list is replaced and the other emptied, so a reply built from the user's lists would
    // differ in both.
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
        // The searches for the user's words cover every recorded line, whatever its target; only
        // the lines of the commands' own target are collected for the exact comparison below.
        EXPECT_EQ(line.message.find("secret"), std::string::npos);
        EXPECT_EQ(line.message.find("Private"), std::string::npos);
        EXPECT_EQ(line.message.find("oops"), std::string::npos);
        if (line.target == "zelmapp_lib::commands") ours.push_back(line.message);
    }
    // One line for each command, in the order sent. The two trigger phrases show up only as the
    // number 2.
    EXPECT_EQ(ours, (std::vector<std::string>{"transforms: dictionary set to 1 rules", "transforms: snippets set to 1",
                                              "transforms: backtrack_triggers set to 2 phrase(s)",
                                              "transforms: remove_fillers=false, enable_backtrack=true"}));
}

}  // namespace
}  // namespace zelmapp
