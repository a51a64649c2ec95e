// A save takes the reading it kept of its own last write instead of parsing
// the file again, and only for the very same bytes: a file changed behind
// the program's back is still never overwritten, even when the change keeps
// the file's size and modification time.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/document.h"
#include "settings/record.h"
#include "settings/save.h"
#include "settings/support.h"

namespace zelmapp::settings {
namespace {

using testing::fill_state;
using testing::TestApp;
namespace fs = std::filesystem;

SaveResult change_mic(TestApp& t, const std::string& mic) {
    t.app().get<SelectedMic>().name = mic;
    return save_and_notify(t.app());
}

// Replaces the first `from` in the file by `to` of the same length.
std::string same_size_edit(const std::string& bytes, const std::string& from, const std::string& to) {
    std::string edited = bytes;
    auto at = edited.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(from.size(), to.size());
    edited.replace(at, from.size(), to);
    return edited;
}

TEST(SettingsSaveKnownFile, AChangeKeepingSizeAndTimeIsStillRefused) {
    struct Case {
        const char* what;
        bool replace_file;  // a new file renamed over ours, or our file written in place
    };
    for (const Case c : {Case{"written in place", false}, Case{"replaced by another file", true}}) {
        TestApp t;
        fill_state(t.app(), testing::full_record());
        ASSERT_TRUE(change_mic(t, "Microphone 1").has_value()) << c.what;
        ASSERT_TRUE(change_mic(t, "Microphone 2").has_value()) << c.what;
        const std::string ours = t.read_settings();
        const auto size = fs::file_size(t.settings_file());
        const auto when = fs::last_write_time(t.settings_file());

        const std::string theirs = same_size_edit(ours, "Microphone 2", "Microphone 9");
        if (c.replace_file) {
            const fs::path other = t.data_dir() / "edited.json";
            std::ofstream(other, std::ios::binary) << theirs;
            fs::last_write_time(other, when);
            fs::rename(other, t.settings_file());
        } else {
            std::fstream(t.settings_file(), std::ios::binary | std::ios::in | std::ios::out) << theirs;
            fs::last_write_time(t.settings_file(), when);
        }
        ASSERT_EQ(fs::file_size(t.settings_file()), size) << c.what;
        ASSERT_EQ(fs::last_write_time(t.settings_file()), when) << c.what;

        auto result = change_mic(t, "Microphone 3");
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind, SaveFailure::Kind::Refused) << c.what;
        EXPECT_EQ(t.read_settings(), theirs) << c.what;
    }
}

TEST(SettingsSaveKnownFile, TheVeryBytesWeWroteNeedNoParse) {
    TestApp t;
    fill_state(t.app(), testing::full_record());
    ASSERT_TRUE(change_mic(t, "first").has_value());
    // Another program writing back exactly our bytes, as a new file, is no change.
    const std::string ours = t.read_settings();
    std::ofstream(t.data_dir() / "copy.json", std::ios::binary) << ours;
    fs::rename(t.data_dir() / "copy.json", t.settings_file());
    ASSERT_TRUE(change_mic(t, "second").has_value());
    EXPECT_EQ(parse_settings(t.read_settings())->mic, "second");
}

// What a save keeps of its own write is what reading that file back gives.
TEST(SettingsSaveKnownFile, TheKeptReadingIsWhatReadingTheFileGives) {
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: a first run
        std::function<void(App&)> change;
    };
    const std::vector<Case> cases = {
        {"a full record", std::nullopt, [](App& app) { fill_state(app, testing::full_record()); }},
        {"the defaults", std::nullopt, [](App& app) { fill_state(app, default_settings()); }},
        {"carried keys", R"({"later": [1, 2.5, "x"], "settings_schema": 1})",
         [](App& app) { app.get<SelectedMic>().name = "B"; }},
        {"invalid UTF-8 in memory", R"({"settings_schema": 1})",
         [](App& app) { app.get<SelectedMic>().name = "USB \xFF mic"; }},
    };
    for (const auto& c : cases) {
        TestApp t;
        if (c.file) t.write_settings(*c.file);
        auto loaded = load_startup_settings(t.app());
        fill_state(t.app(), loaded.settings);
        c.change(t.app());
        ASSERT_TRUE(save_and_notify(t.app()).has_value()) << c.what;

        auto& shared = t.app().get<SettingsSaveState>();
        ASSERT_TRUE(shared.known_file) << c.what;
        EXPECT_EQ(shared.known_file->bytes, t.read_settings()) << c.what;
        const SettingsDocument& kept = shared.known_file->document;
        auto reread = read_document(read_settings_file(t.sim.files(), t.settings_file()));
        EXPECT_EQ(kept.outcome, reread.outcome) << c.what << ": " << kept.outcome.name() << " / " << reread.outcome.name();
        EXPECT_TRUE(provenances_match(kept.provenance, reread.provenance)) << c.what;
        EXPECT_EQ(kept.unknown_keys, reread.unknown_keys) << c.what;
        EXPECT_TRUE(change_mic(t, "again").has_value()) << c.what;
    }
}

// The save writes its text with its own pretty writer; the text must be
// the JSON library's pretty form byte for byte, whatever the strings and
// carried values hold.
TEST(SettingsSaveText, IsTheLibrarysPrettyFormByteForByte) {
    struct Case {
        const char* what;
        std::string mic;
        nlohmann::json carried;
    };
    const std::vector<Case> cases = {
        {"plain", "USB Mic", nlohmann::json::object()},
        {"escapes and controls", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/", nlohmann::json::object()},
        {"other scripts", "Mikrofon \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\x99", nlohmann::json::object()},
        {"carried values of every kind", "USB",
         nlohmann::json::parse(R"({"later": {"z": [], "a": {}, "n": [1, -2, 18446744073709551615, -9223372036854775808],
                                   "f": [0.5, -0.0, 1e300, 3.0], "s": "q\"\u0001", "b": [true, false, null],
                                   "deep": [[[{"k": [[]]}]]]}})")},
    };
    for (const Case& c : cases) {
        PersistedSettings record = testing::full_record();
        record.mic = c.mic;
        std::optional<nlohmann::ordered_json> encoded;
        const std::string got = to_pretty_json(record, c.carried, &encoded);
        std::string expected;
        if (c.carried.empty()) {
            expected = to_ordered_json(record).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        } else {
            nlohmann::json value = to_json_value(record);
            for (const auto& [key, v] : c.carried.items()) value[key] = v;
            expected = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        }
        EXPECT_EQ(got, expected) << c.what;
        ASSERT_TRUE(encoded.has_value()) << c.what;
        EXPECT_EQ(parse_settings(got)->mic, c.mic) << c.what;
    }
    // Not UTF-8: the library's repaired text, and no exact value.
    PersistedSettings record = testing::full_record();
    record.mic = "bad \xFF byte";
    std::optional<nlohmann::ordered_json> encoded;
    const std::string got = to_pretty_json(record, nlohmann::json::object(), &encoded);
    EXPECT_EQ(got, to_ordered_json(record).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_FALSE(encoded.has_value());
}

}  // namespace
}  // namespace zelmapp::settings
