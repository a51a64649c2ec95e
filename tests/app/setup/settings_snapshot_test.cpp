/*
 * Checks the way from the app's separate state objects to one settings record, and from there to
 * JSON. fill_state spreads a record over the state objects, snapshot_from_state gathers it again,
 * and get_settings turns the state into the compact reply a page gets. Comparing the text at both
 * ends shows a value that was lost, moved or reordered on the way. Reading the settings also has a
 * side effect on WholeListTokenStore, which the last test pins down.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/settings_snapshot.h"
#include "settings/support.h"
#include "shell/dispatch.h"

namespace zelmapp::settings {
namespace {

using testing::fill_state;
using testing::full_record;
using testing::TestApp;

TEST(SettingsSnapshot, ReadsEveryKeyFromItsStateObject) {
    TestApp t;
    auto record = full_record();
    fill_state(t.app(), record);
    EXPECT_EQ(to_pretty_json(snapshot_from_state(t.app())), to_pretty_json(record));
}

// A record read from settings.json, put into the state objects and written
// back by the snapshot, says the same; in particular the pill's slot removed
// by the user and the keycaps auto-hide latch survive.
TEST(SettingsSnapshot, ALoadedRecordRoundTrips) {
    TestApp t;
    const std::string text = TestApp::read_file(testing::golden_path("full.json"));
    // These two checks guard the golden file itself: without those values in it, the round trip
    // would pass and prove nothing about them.
    ASSERT_NE(text.find(R"("pill_slot": null)"), std::string::npos);
    ASSERT_NE(text.find(R"("shortcut_on_pill_auto_hidden": true)"), std::string::npos);
    auto loaded = parse_settings(text);
    ASSERT_TRUE(loaded.has_value());
    fill_state(t.app(), *loaded);
    // Compared byte for byte, so the golden file must keep the exact key order and layout that
    // to_pretty_json writes.
    EXPECT_EQ(to_pretty_json(snapshot_from_state(t.app())), text);
}

TEST(SettingsSnapshot, NoteIdsComeOutSorted) {
    TestApp t;
    t.app().get<PinnedNotes>().files = {"c", "a", "b"};
    t.app().get<FailedNoteDeletions>().ids = {"z", "\xC3\xA9", "A"};
    auto s = snapshot_from_state(t.app());
    EXPECT_EQ(s.pinned_notes, (std::vector<std::string>{"a", "b", "c"}));
    // The order is by byte, not by alphabet: "A" is 0x41, "z" is 0x7A, and the accented letter
    // starts with 0xC3, so it comes last.
    EXPECT_EQ(s.failed_note_deletions, (std::vector<std::string>{"A", "z", "\xC3\xA9"}));
}

TEST(SettingsSnapshot, VocabularyAndKeycapsHaveTheirOwnKeys) {
    TestApp t;
    auto& transforms = t.app().get<TransformState>();
    // Both values live in TransformState, yet they must come out at the top level and not under
    // "transforms".
    transforms.vocabulary = {"Kubernetes", "ZelmPad"};
    transforms.spoken_punctuation = true;
    t.app().get<PillController>().keycaps_hidden = true;
    auto reply = nlohmann::json::parse(get_settings(t.app()));
    EXPECT_EQ(reply["vocabulary"], (nlohmann::json{"Kubernetes", "ZelmPad"}));
    EXPECT_TRUE(reply["spoken_punctuation"].get<bool>());
    EXPECT_FALSE(reply["transforms"].contains("vocabulary"));
    EXPECT_FALSE(reply["transforms"].contains("spoken_punctuation"));
    // The stored flag and the written key have opposite senses: keycaps_hidden true is written as
    // show_shortcut_on_pill false.
    EXPECT_FALSE(reply["show_shortcut_on_pill"].get<bool>());
}

TEST(SettingsGet, FortyKeysInWrittenOrderAsCompactJson) {
    TestApp t;
    const std::string reply = get_settings(t.app());
    // This works only while no default value contains a space, since the search also looks inside
    // strings.
    EXPECT_EQ(reply.find(' '), std::string::npos);
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    auto ordered = nlohmann::ordered_json::parse(reply);
    std::vector<std::string_view> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, std::vector<std::string_view>(KEYS.begin(), KEYS.end()));
    EXPECT_EQ(ordered["prompts"].dump(), R"({"custom":[],"default_id":null})");
    EXPECT_TRUE(ordered["mic"].is_null());
}

// What a page receives: the command through the dispatcher, answered with
// the forty keys in their written order.
TEST(SettingsGet, ThroughTheDispatcherAnswersFortyKeysInOrder) {
    TestApp t;
    t.sim.framework().set_command_handler(
        [&t](platform::CommandCall call) { return lib::dispatch_command(t.app(), std::move(call)); });
    auto reply = t.sim.framework().call("get_settings", nlohmann::json::object()).get();
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->kind, platform::Reply::Kind::Success);
    auto ordered = nlohmann::ordered_json::parse(reply->json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    // Pins the number itself; comparing with KEYS alone would still pass if a key were added or
    // dropped in both places.
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_EQ(keys, std::vector<std::string>(KEYS.begin(), KEYS.end()));
}

TEST(SettingsGet, MarksTheTransformListsAsRead) {
    TestApp t;
    // Checked before the call as well, so that the flag is known to be set by get_settings and not
    // by building the app.
    EXPECT_FALSE(t.app().get<WholeListTokenStore>().loaded);
    get_settings(t.app());
    EXPECT_TRUE(t.app().get<WholeListTokenStore>().loaded);
}

}  // namespace
}  // namespace zelmapp::settings
