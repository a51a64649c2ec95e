// The prompt, punctuation-application and app-picking commands through the
// dispatcher, on the simulated desktop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/settings_snapshot.h"
#include "history/store.h"
#include "history/support.h"
#include "log_recorder.h"
#include "shell/surfaces.h"
#include "transforms/powermode.h"
#include "transforms/prompts.h"

namespace zelmapp {
namespace {

using history::testing::Pages;
using history::testing::TestApp;
using nlohmann::json;
using Choice = platform::Framework::SaveAsChoice;

// The form in which the page helper's text shows a refused command, so that refusals and replies
// can be compared as plain strings.
std::string rejected(std::string_view sentence) { return "rejected: " + std::string(sentence); }

// The shape in which the page sends one of the user's own prompts: no "builtin" field, which only
// the view adds.
json own(std::string id, std::string name, std::string body = "Tidy {{note}}") {
    return json{{"id", std::move(id)}, {"name", std::move(name)}, {"body", std::move(body)}};
}

class RulesCommands : public ::testing::Test {
protected:
    // Also guards against refusals: the "rejected: " text is not JSON, so parsing it throws and
    // the test fails.
    json view(std::string name, json payload = json::object()) { return json::parse(pages.text(std::move(name), std::move(payload))); }
    // Sends from a window of the caller's choice and unwraps the sentence, which travels as a JSON
    // string without the prefix the text helper adds.
    std::string rejection_of(std::string name, json payload, std::string window) {
        auto r = pages.send(std::move(name), std::move(payload), std::move(window));
        EXPECT_EQ(r.kind, platform::Reply::Kind::Rejection);
        return json::parse(r.json).get<std::string>();
    }

    // Reads the file afresh on each call, so the tests see what was really stored and not what the
    // app holds in memory.
    std::string settings_text() { return test_support::read_file(t.data_dir() / "settings.json"); }

    // Must be declared before the pages, which are built from it; members are constructed in this
    // order and destroyed in reverse.
    TestApp t{false};
    Pages pages{t};
};

TEST_F(RulesCommands, PromptLibraryView) {
    auto v = view("get_prompts");
    // Checked on the raw text because parsing loses the field order: the JSON library sorts an
    // object's keys, which would put "default_id" first.
    EXPECT_EQ(pages.text("get_prompts").find("{\"prompts\":"), 0u);
    ASSERT_EQ(v["prompts"].size(), 4u);
    EXPECT_EQ(v["prompts"][0], (json{{"id", "builtin:summarize"}, {"name", "Summarize"},
                                     {"body", prompts::builtin_prompts({})[0].body}, {"builtin", true}}));
    EXPECT_EQ(v["default_id"], "builtin:summarize");
    EXPECT_EQ(v["placeholder"], "{{note}}");
    EXPECT_EQ(v["limits"], (json{{"max_prompts", 50}, {"max_name_chars", 80}, {"max_body_chars", 8000}}));
    EXPECT_EQ(v["set_aside"], 0);
}

TEST_F(RulesCommands, SetPromptsSavesOrRefusesWithTheNamePrefix) {
    test_support::LogRecorder log;
    // The request says "defaultId" while the reply and the settings file say "default_id". The
    // request carries only the user's own prompts; the four built-in ones are added in the view,
    // which makes five.
    auto v = view("set_prompts", {{"custom", json::array({own("p-1", "Standup")})}, {"defaultId", "p-1"}});
    EXPECT_EQ(v["prompts"].size(), 5u);
    EXPECT_EQ(v["default_id"], "p-1");
    EXPECT_TRUE(log.has("settings: prompt library saved (1 of the user's own)"));
    // The log may give the number of prompts but not their names, which are the user's own words.
    EXPECT_FALSE(log.contains("Standup"));
    auto stored = json::parse(settings_text());
    EXPECT_EQ(stored["prompts"]["custom"][0]["name"], "Standup");
    EXPECT_EQ(stored["prompts"]["default_id"], "p-1");

    // Names are compared without regard to case and against the built-in prompts too, so
    // "summarize" clashes with "Summarize". The sentence quotes the name as it was sent.
    EXPECT_EQ(pages.text("set_prompts", {{"custom", json::array({own("p-2", "summarize")})}, {"defaultId", nullptr}}),
              rejected("\u201Csummarize\u201D: Another prompt already has that name."));
    // Nine letters and 36 more make 45, past the 40 characters that a refusal quotes before it
    // cuts the name with an ellipsis.
    const std::string long_name = "Summarize" + std::string(36, 'x');  // 45 characters
    std::string shown = long_name.substr(0, 40);
    // Spaces around a name do not count, and the later of two equal names is the one blamed: the
    // sentence says "same", not "Same".
    EXPECT_EQ(pages.text("set_prompts", {{"custom", json::array({own("p-2", "Same"), own("p-3", long_name),
                                                                  own("p-4", " same ")})},
                                         {"defaultId", nullptr}}),
              rejected("\u201Csame\u201D: Another prompt already has that name."));
    EXPECT_EQ(pages.text("set_prompts",
                         {{"custom", json::array({own("p-3", long_name), own("p-4", long_name)})}, {"defaultId", nullptr}}),
              rejected("\u201C" + shown + "\u2026\u201D: Another prompt already has that name."));

    json many = json::array();
    // The fourth prompt has an empty name, a fault of its own. The refusal still speaks of the
    // limit, so the count is checked before the single prompts.
    for (int i = 0; i < 51; ++i) many.push_back(own("p" + std::to_string(i), i == 3 ? "" : "N" + std::to_string(i)));
    EXPECT_EQ(pages.text("set_prompts", {{"custom", many}, {"defaultId", nullptr}}),
              rejected("You can keep up to 50 prompts of your own."));
    // The default must exist in the list being sent. "p-1" is still stored at this point, but the
    // new list would remove it.
    EXPECT_EQ(pages.text("set_prompts", {{"custom", json::array()}, {"defaultId", "p-1"}}),
              rejected("That prompt can't be the default \u2014 it no longer exists."));
    // A refused write leaves the library as it was.
    EXPECT_EQ(view("get_prompts")["default_id"], "p-1");
    // A missing field reads as empty and fails its rule.
    EXPECT_EQ(pages.text("set_prompts", {{"custom", json::array({json{{"id", "p-9"}, {"name", "Body-less"}}})},
                                         {"defaultId", nullptr}}),
              rejected("\u201CBody-less\u201D: Write the prompt before saving it."));
}

TEST_F(RulesCommands, OrderResetAndRendering) {
    view("set_prompts", {{"custom", json::array({own("p-1", "Mine", "Say {{note}}!")})}, {"defaultId", nullptr}});
    // The unknown id "gone" is dropped without a refusal and does not reach the file. Prompts that
    // the order leaves out still show after the listed ones.
    auto v = view("set_prompt_order", {{"order", json::array({"p-1", "builtin:email", "gone"})}});
    EXPECT_EQ(v["prompts"][0]["id"], "p-1");
    EXPECT_EQ(v["prompts"][1]["id"], "builtin:email");
    EXPECT_EQ(json::parse(settings_text())["prompt_order"], (json{"p-1", "builtin:email"}));
    // An empty order brings back the built-in sequence.
    EXPECT_EQ(view("set_prompt_order", {{"order", json::array()}})["prompts"][0]["id"], "builtin:summarize");

    EXPECT_EQ(view("render_prompt", {{"promptId", "p-1"}, {"body", "hi"}, {"title", nullptr}}),
              (json{{"name", "Mine"}, {"text", "Say hi!"}}));
    // A body of white space gives empty text, not the prompt's own words around a gap ("Say !").
    EXPECT_EQ(view("render_prompt", {{"promptId", "p-1"}, {"body", "  \n"}, {"title", nullptr}}),
              (json{{"name", "Mine"}, {"text", ""}}));
    // The prompt is looked up before the blank body is considered, so a missing one is refused
    // even when there is nothing to render.
    EXPECT_EQ(pages.text("render_prompt", {{"promptId", "nope"}, {"body", "  \n"}, {"title", nullptr}}),
              rejected("That prompt no longer exists."));

    auto reset = view("reset_prompts");
    EXPECT_EQ(reset["prompts"].size(), 4u);
    EXPECT_EQ(reset["default_id"], "builtin:summarize");
    auto stored = json::parse(settings_text());
    EXPECT_EQ(stored["prompts"]["custom"], json::array());
    // The file holds null for "no choice made"; the view turns that into the first built-in
    // prompt, as the reset reply above shows.
    EXPECT_EQ(stored["prompts"]["default_id"], nullptr);
    EXPECT_FALSE(stored["prompts"].contains("set_aside"));
    EXPECT_EQ(stored["prompt_order"], json::array());
}

TEST_F(RulesCommands, OpenPromptsPageNavigates) {
    std::string route;
    // The hook is replaced so that the route can be read without a real window. It captures a
    // local variable by reference, so it must not be called after this test's body ends.
    t.app().get<Surfaces>().navigate = [&](App&, std::string_view r) { route = r; };
    EXPECT_EQ(pages.text("open_prompts_page"), "null");
    EXPECT_EQ(route, "ai#prompts-section");
}

// Adds a fixed id to the shared history helper's row, because the command picks its rows by id.
HistoryEntry row(std::string id, std::string text, std::optional<std::string> session = std::nullopt,
                 std::optional<std::string> name = std::nullopt) {
    HistoryEntry r = history::testing::row(std::move(text), 1, std::move(session), std::move(name));
    r.id = std::move(id);
    return r;
}

TEST_F(RulesCommands, HistoryPromptRefusalsAndJoining) {
    auto& h = t.history();
    // Two segments of one dictation: they share the session "s1", and only the first carries the
    // name. Its line feed at the end is the single break between the two in the joined text. The
    // joined text follows the order in which the rows are pushed here, not the order of the ids
    // asked for.
    history::push(h, row("a1", "Plan the trip.\n", "s1", std::string("Trip")));
    history::push(h, row("a2", "Book the train.", "s1"));
    auto unheard = row("u", "[no speech]");
    unheard.unheard = true;
    history::push(h, unheard);
    // An error entry is not dictated text. Asking for it is refused with the same sentence as an
    // id that does not exist.
    auto error = row("e", "Microphone failed");
    error.type = history::EntryKind::Error;
    history::push(h, error);
    history::push(h, row("b1", "  Call the bank.  ", std::nullopt, std::string("Bank")));

    // The prompt is a JSON value, so a call can pass any id, while the default serves the checks
    // that are only about the rows.
    auto ask = [&](json ids, json prompt = "builtin:summarize") {
        return pages.text("render_history_prompt", {{"ids", std::move(ids)}, {"promptId", std::move(prompt)}});
    };
    using E = prompts::HistoryPromptError;
    // The window is checked first: the null prompt id plays no part in this refusal.
    EXPECT_EQ(rejection_of("render_history_prompt", {{"ids", json::array({"a1"})}, {"promptId", nullptr}}, "notes"),
              "This window can't use AI on History.");
    EXPECT_EQ(ask(json::array()), rejected(prompts::history_prompt_sentence(E::NoWords)));
    EXPECT_EQ(ask(json::array({"u"})), rejected(prompts::history_prompt_sentence(E::UntypedOnly)));
    EXPECT_EQ(ask(json::array({"e"})), rejected(prompts::history_prompt_sentence(E::RowsGone)));
    // One missing row refuses the whole request, although "a1" is there; nothing is rendered from
    // the rest.
    EXPECT_EQ(ask(json::array({"a1", "gone"})), rejected(prompts::history_prompt_sentence(E::RowsGone)));
    // No words wins over a missing prompt.
    EXPECT_EQ(ask(json::array(), "nope"), rejected(prompts::history_prompt_sentence(E::NoWords)));
    // Here the row is good, so the check gets as far as the prompt.
    EXPECT_EQ(ask(json::array({"b1"}), "nope"), rejected("That prompt no longer exists."));

    // The angle brackets mark where the inserted words begin and end, so that stray spaces or line
    // feeds would show in the results.
    view("set_prompts", {{"custom", json::array({own("raw", "Raw", "<{{note}}>")})}, {"defaultId", nullptr}});
    // The untyped row is dropped; a single named dictation gives its words without its name.
    EXPECT_EQ(view("render_history_prompt", {{"ids", json::array({"u", "b1"})}, {"promptId", "raw"}}),
              (json{{"name", "Raw"}, {"text", "<Call the bank.>"}}));
    // Two dictations: each under its name, the segments of one joined by their line break.
    EXPECT_EQ(view("render_history_prompt", {{"ids", json::array({"b1", "a2", "a1"})}, {"promptId", "raw"}})["text"],
              "<Trip\nPlan the trip.\nBook the train.\n\nBank\nCall the bank.>");
    // One segment picked out of a dictation carries no name.
    EXPECT_EQ(view("render_history_prompt", {{"ids", json::array({"a2", "b1"})}, {"promptId", "raw"}})["text"],
              "<Book the train.\n\nBank\nCall the bank.>");
}

TEST_F(RulesCommands, PickAppThroughTheFileDialog) {
    auto& fw = t.sim.framework();
    // A scripted choice serves one call only, which is why the second pick below comes back as
    // cancelled. The path is reduced to its last part in lower case.
    fw.script_open_file(Choice{Choice::Kind::Path, "C:\\Tools\\MyApp.EXE"});
    EXPECT_EQ(pages.text("pick_app"), "\"myapp.exe\"");
    ASSERT_EQ(fw.open_file_requests().size(), 1u);
    EXPECT_EQ(fw.open_file_requests()[0].filter_name, "Programs");
    EXPECT_EQ(fw.open_file_requests()[0].extension, "exe");
    EXPECT_EQ(pages.text("pick_app"), "null") << "nothing scripted: cancelled";
    // The platform's own error text stays out of the reply; the page gets a fixed sentence.
    fw.script_open_file(std::unexpected(Error{"unavailable", "no display"}));
    EXPECT_EQ(pages.text("pick_app"), rejected("the file picker could not be opened"));
    fw.script_open_file(Choice{Choice::Kind::NotAPath, {}});
    EXPECT_EQ(pages.text("pick_app"), rejected("that file cannot be added"));
    // Nothing follows the last slash, so no program name is left. The page sees the same null as
    // for a cancelled dialog, not a refusal.
    fw.script_open_file(Choice{Choice::Kind::Path, "/opt/tools/"});
    EXPECT_EQ(pages.text("pick_app"), "null") << "cleaning left nothing";
}

TEST_F(RulesCommands, AppChoicesAndTheNoPunctuationList) {
    EXPECT_EQ(pages.text("get_app_choices"), "{\"can_detect\":true,\"recent\":[]}");
    {
        // The block releases the lock before the next command runs, so the test does not hold it
        // while the list is read.
        auto& recent = t.app().get<RecentApps>();
        std::lock_guard lock(recent.mu);
        recent.apps = {"code.exe", "slack.exe"};
    }
    EXPECT_EQ(pages.text("get_app_choices"), "{\"can_detect\":true,\"recent\":[\"code.exe\",\"slack.exe\"]}");

    // Both entries clean to "slack.exe", so the stored list and the count in the log are one.
    const json apps = {{"apps", json::array({"C:\\Program Files\\Slack\\Slack.exe", "slack.exe"})}};
    // Saving before the settings have been read would replace a stored list that nobody has loaded
    // yet. The refusal must leave the list in memory empty too, which the next block checks.
    EXPECT_EQ(pages.text("set_no_punctuation_apps", apps),
              rejected("saved transform lists have not been loaded; save refused"));
    {
        auto& list = t.app().get<NoPunctuationApps>();
        std::lock_guard lock(list.mu);
        EXPECT_TRUE(list.apps.empty());
    }
    (void)settings::get_settings(t.app());
    test_support::LogRecorder log;
    EXPECT_EQ(pages.text("set_no_punctuation_apps", apps), "[\"slack.exe\"]");
    EXPECT_TRUE(log.has("transforms: no_punctuation_apps set to 1 app(s)"));
    EXPECT_EQ(json::parse(settings_text())["no_punctuation_apps"], (json{"slack.exe"}));
    // A blank entry and one with a tab inside are dropped in cleaning; the list is then saved
    // empty instead of the call being refused.
    EXPECT_EQ(pages.text("set_no_punctuation_apps", {{"apps", json::array({" ", "a\tb"})}}), "[]");
}

TEST_F(RulesCommands, PunctuationSwitchesReachThePages) {
    auto& fw = t.sim.framework();
    EXPECT_EQ(pages.text("set_punctuation", {{"enabled", false}}), "null");
    // The events add up over the test: one after the first switch, two after the second, so each
    // command sends exactly one.
    EXPECT_EQ(fw.events_named("zelmapp://quick-settings-changed").size(), 1u);
    EXPECT_FALSE(t.app().get<Punctuation>().enabled.load());
    EXPECT_EQ(pages.text("set_spoken_punctuation", {{"enabled", true}}), "null");
    EXPECT_EQ(fw.events_named("zelmapp://quick-settings-changed").size(), 2u);
}

// Punctuation goes when the general switch is off, whatever the app, or when the app is on the
// list. Names match whole and without regard to case, on both sides: "slack.exe" finds
// "Slack.exe", but "msedge" does not find "msedge.exe".
TEST(SessionTextStyle, Cases) {
    const std::vector<std::string> list = {"msedge.exe", "Slack.exe"};
    struct Case {
        bool punctuation;
        // No value stands for an app that is not known; like an empty name it matches nothing on
        // the list, so only the switch decides.
        std::optional<std::string_view> exe;
        bool no_punctuation;
    } cases[] = {
        {true, "msedge.exe", true},  {true, "MSEDGE.EXE", true},  {true, "slack.exe", true},
        {true, "msedge", false},     {true, "code.exe", false},   {true, std::nullopt, false},
        {true, "", false},           {false, "code.exe", true},   {false, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(powermode::session_text_style(c.punctuation, list, c.exe).no_punctuation, c.no_punctuation)
            << (c.exe ? std::string(*c.exe) : "(none)") << " punctuation=" << c.punctuation;
}

}  // namespace
}  // namespace zelmapp
