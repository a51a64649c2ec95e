/*
 * Pins how the settings record is read from and written to JSON. parse_settings is strict for most
 * keys and refuses the whole document with a code and a position, while a few keys fall back on
 * their own. Migration runs on the parsed record, as a separate step. Writing has two forms: field
 * order by default, and key order at every level once unknown keys are carried along. Golden files
 * fix both texts, so a changed field or order shows up there as well.
 */
#include <string>

#include <gtest/gtest.h>

#include "settings/record.h"
#include "support.h"

namespace zelmapp::settings {
namespace {

using testing::expect_golden;
using testing::full_record;

TEST(SettingsRecord, KeysInWrittenOrder) {
    ASSERT_EQ(KEYS.size(), 40u);
    EXPECT_EQ(KEYS.front(), "mic");
    EXPECT_EQ(KEYS[10], "transforms");
    EXPECT_EQ(KEYS[27], "launch_at_login");
    EXPECT_EQ(KEYS.back(), "settings_schema");
    auto written = to_ordered_json(default_settings());
    std::size_t i = 0;
    // Walks the written object beside KEYS, so the list and the writer have to agree on order as
    // well as names. The final count catches a writer that stops early.
    for (const auto& [key, value] : written.items()) EXPECT_EQ(key, KEYS[i++]);
    EXPECT_EQ(i, 40u);
}

// For these two keys a missing entry does not mean the default. Schema 0 marks a file written
// before the key existed, and that is what lets migrate() recognise it.
TEST(SettingsRecord, EmptyObjectReadsAsDefaultsWithTwoMissingKeyValues) {
    auto read = parse_settings("  {}\n");
    ASSERT_TRUE(read.has_value());
    auto expected = default_settings();
    expected.launch_at_login = false;
    expected.settings_schema = 0;
    EXPECT_TRUE(same_settings(*read, expected));
}

// Documents that the reader refuses as a whole, with the piece that makes it
// so and the code of the refusal: "json" for a text the strict reader turns
// away, the field reader's code for JSON that is no settings record.
struct Unreadable {
    const char* name;
    std::string text;
    const char* code;
};

class SettingsUnreadable : public ::testing::TestWithParam<Unreadable> {};

TEST_P(SettingsUnreadable, WholeDocumentFails) {
    auto read = parse_settings(GetParam().text);
    ASSERT_FALSE(read.has_value()) << GetParam().name;
    EXPECT_EQ(read.error().code, GetParam().code) << read.error().message;
    // Every refusal carries a position, whether it comes from the JSON reader or from the field
    // reader.
    EXPECT_NE(read.error().message.find(" at line "), std::string::npos) << read.error().message;
}

// Builds a document exactly `levels` deep: the outer object is one level and the arrays are the
// rest, so nested(3) gives {"unknown": [[]]}. Needs at least 2, since 1 would leave the key
// without a value.
std::string nested(int levels) {
    std::string inner(levels - 1, '[');
    inner += std::string(levels - 1, ']');
    return "{\"unknown\": " + inner + "}";
}

// The range rows sit one past each limit: 4294967296 is 2^32 and 2147483648 is 2^31. Integers have
// to be written as integers, so 200.0 is refused although it is whole. Duplicate keys and excess
// depth are refused even inside a key the record does not know, because the strict reader checks
// the whole text before any field is looked at. A byte-order mark is not skipped either.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUnreadable,
    ::testing::Values(Unreadable{"fractional silence", R"({"silence_ms": 2.5})", "invalid_type"},
                      Unreadable{"negative silence", R"({"silence_ms": -1})", "invalid_value"},
                      Unreadable{"integer written with a fraction", R"({"history_size": 200.0})", "invalid_type"},
                      Unreadable{"integer written with an exponent", R"({"typing_baseline_wpm": 4e1})", "invalid_type"},
                      Unreadable{"u32 one above range", R"({"history_size": 4294967296})", "invalid_value"},
                      Unreadable{"i32 one above range", R"({"pill_x": 2147483648})", "invalid_value"},
                      Unreadable{"i32 one below range", R"({"pill_y": -2147483649})", "invalid_value"},
                      Unreadable{"null shortcut", R"({"shortcut": null})", "invalid_type"},
                      Unreadable{"unknown inject mode", R"({"inject_mode": "clipboard"})", "unknown_variant"},
                      Unreadable{"inject mode with a capital", R"({"inject_mode": "Paste"})", "unknown_variant"},
                      Unreadable{"unknown dictation mode", R"({"dictation_mode": "live"})", "unknown_variant"},
                      Unreadable{"unknown pill slot", R"({"pill_slot": "open-notes"})", "unknown_variant"},
                      Unreadable{"switch as a string", R"({"trailing_space": "true"})", "invalid_type"},
                      Unreadable{"note ids with a number", R"({"pinned_notes": ["a", 1]})", "invalid_type"},
                      Unreadable{"duplicate mic", "{\"mic\": null,\n \"mic\": \"USB\"}", "json"},
                      Unreadable{"duplicate key inside an unknown value", R"({"later": {"a": 1, "a": 2}})", "json"},
                      Unreadable{"bad transform list", R"({"transforms": {"filler_words": "um"}})", "invalid_type"},
                      Unreadable{"dictionary rule without to", R"({"transforms": {"dictionary": [{"from": "a"}]}})", "missing_field"},
                      Unreadable{"prompt without body", R"({"prompts": {"custom": [{"id": "1", "name": "n"}]}})", "missing_field"},
                      Unreadable{"top-level string", R"("settings")", "invalid_type"},
                      Unreadable{"top-level null", "null", "invalid_type"},
                      Unreadable{"top-level array", "[]", "invalid_type"},
                      Unreadable{"trailing characters", "{} x", "json"},
                      Unreadable{"two objects", "{}{}", "json"},
                      Unreadable{"byte-order mark", "\xEF\xBB\xBF{}", "json"},
                      Unreadable{"depth 128", nested(128), "json"},
                      Unreadable{"depth 129", nested(129), "json"},
                      Unreadable{"syntax error", "{\"mic\": }", "json"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores. The cast matters because
        // isalnum is undefined for negative char values.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The deepest document that still reads; one level more is refused, as the "depth 128" case shows.
TEST(SettingsRecord, DepthBelowTheLimitReads) { EXPECT_TRUE(parse_settings(nested(127)).has_value()); }

TEST(SettingsRecord, ReadingErrorSaysWhere) {
    auto read = parse_settings("{\n  \"mic\": null,\n  \"silence_ms\": 1.0\n}");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, "invalid_type");
    // Lines and columns count from 1. Column 14 is the closing quote of "silence_ms", so the
    // position marks the end of the key and not the number after it.
    EXPECT_EQ(read.error().message, "silence_ms: invalid type: floating point, expected u32 at line 3 column 14");
}

TEST(SettingsRecord, LenientKeysFallBackInsteadOfFailing) {
    struct Case {
        std::string text;
        std::vector<std::string> vocabulary;
        bool punctuation;
        bool spoken_punctuation;
    };
    // These keys never fail the document. A value of the wrong type gives the fallback: an empty
    // list, true for punctuation, false for spoken_punctuation. Nothing is converted, so 1 does
    // not count as true. Within a list only the strings stay, in their order: five elements become
    // "a" and "b".
    const std::vector<Case> cases = {
        {R"({"vocabulary": "single"})", {}, true, false},
        {R"({"vocabulary": ["a", 1, null, "b", {"x": 1}]})", {"a", "b"}, true, false},
        {R"({"punctuation": "no"})", {}, true, false},
        {R"({"punctuation": false, "spoken_punctuation": 1})", {}, false, false},
        {R"({"spoken_punctuation": true})", {}, true, true},
    };
    for (const auto& c : cases) {
        auto read = parse_settings(c.text);
        ASSERT_TRUE(read.has_value()) << c.text;
        EXPECT_EQ(read->vocabulary, c.vocabulary) << c.text;
        EXPECT_EQ(read->punctuation, c.punctuation) << c.text;
        EXPECT_EQ(read->spoken_punctuation, c.spoken_punctuation) << c.text;
    }
    auto apps = parse_settings(R"({"no_punctuation_apps": ["slack.exe", 3, null, "code.exe"], "prompt_order": 7})");
    ASSERT_TRUE(apps.has_value());
    EXPECT_EQ(apps->no_punctuation_apps, (std::vector<std::string>{"slack.exe", "code.exe"}));
    // A number where a list belongs leaves the list empty and does not disturb the valid key
    // beside it.
    EXPECT_TRUE(apps->prompt_order.empty());
}

TEST(SettingsRecord, UnknownKeysAreSkippedWhateverTheyHold) {
    // Unknown values may have any shape or size as long as the text is valid JSON. This lets an
    // older build open a file that a later one has added keys to.
    auto read = parse_settings(R"({"future": {"deep": [1, 2.5, {"x": null}]}, "mic": "USB", "zz": 1e300})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->mic, "USB");
}

TEST(SettingsRecord, FullRecordSurvivesWriteAndRead) {
    auto record = full_record();
    auto back = parse_settings(to_pretty_json(record));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_TRUE(same_settings(*back, record));
    // The extra key switches the writer to sorted output, so this also shows that reading does not
    // depend on key order.
    auto sorted_back = parse_settings(to_pretty_json(record, nlohmann::json{{"later", 1}}));
    ASSERT_TRUE(sorted_back.has_value());
    EXPECT_TRUE(same_settings(*sorted_back, record));
}

TEST(SettingsMigration, SchemaZeroTurnsUpdateChecksOn) {
    testing::LogRecorder log;
    auto s = *parse_settings(R"({"update_auto_check": false})");
    // migrate() changes the record in place and returns one note per step taken, so an empty list
    // means nothing was changed. Each step is also logged.
    auto notes = migrate(s);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].from_schema, 0u);
    EXPECT_EQ(notes[0].sentence, "update check on launch turned on");
    EXPECT_TRUE(s.update_auto_check);
    EXPECT_EQ(s.settings_schema, 1u);
    EXPECT_TRUE(log.has(diag::Level::Info, "settings: schema 0 to 1, update check on launch turned on"));
}

// Once the schema is 1, a false here is the user's own choice and must stay. Schema 7 stands for a
// file from a later build: its number is kept and written back, not lowered to 1.
TEST(SettingsMigration, LaterSchemasAreLeftAlone) {
    for (uint32_t schema : {1u, 7u}) {
        auto s = *parse_settings(R"({"update_auto_check": false, "settings_schema": )" + std::to_string(schema) + "}");
        EXPECT_TRUE(migrate(s).empty());
        EXPECT_FALSE(s.update_auto_check);
        EXPECT_EQ(s.settings_schema, schema);
        EXPECT_NE(to_pretty_json(s).find("\"settings_schema\": " + std::to_string(schema) + "\n}"), std::string::npos);
    }
}

TEST(SettingsTextForm, DefaultsInFieldOrder) {
    auto text = to_pretty_json(default_settings());
    EXPECT_TRUE(text.starts_with("{\n  \"mic\": null,\n"));
    // The text ends at the closing brace, without a final newline.
    EXPECT_TRUE(text.ends_with("  \"settings_schema\": 1\n}"));
    // Only plain line feeds are written, so the bytes do not depend on the platform's line
    // endings.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("set_aside"), std::string::npos);
    expect_golden("defaults.json", text);
}

TEST(SettingsTextForm, FullRecordInFieldOrder) { expect_golden("full.json", to_pretty_json(full_record())); }

// With an unknown key carried through, every object is written in key order.
TEST(SettingsTextForm, DefaultsKeySorted) {
    // The nested keys are given with zeta before alpha, and the list order has to survive while
    // the keys are sorted.
    nlohmann::json carried = {{"a_later_setting", {{"zeta", 1}, {"alpha", {1, 2}}}}};
    expect_golden("defaults_sorted.json", to_pretty_json(default_settings(), carried));
}

TEST(SettingsTextForm, FullRecordKeySorted) {
    // Carried keys only fill gaps. On a clash the record's own mic wins, so a stale carried value
    // cannot overwrite a setting.
    nlohmann::json carried = {{"window_theme", "dark"}, {"mic", "never replaces the record's own key"}};
    auto text = to_pretty_json(full_record(), carried);
    EXPECT_EQ(text.find("never replaces"), std::string::npos);
    expect_golden("full_sorted.json", text);
}

TEST(SettingsTextForm, AbsentPillSlotIsWrittenAsNull) {
    auto s = default_settings();
    s.pill_slot.reset();
    // An empty optional still writes its key, as null; leaving the key out would make it read as
    // missing, which can mean something else.
    EXPECT_NE(to_pretty_json(s).find("\"pill_slot\": null,"), std::string::npos);
}

TEST(SettingsJsonValue, KeyOrderAtEveryLevel) {
    auto value = to_json_value(full_record());
    std::vector<std::string> transform_keys;
    for (const auto& [key, v] : value["transforms"].items()) transform_keys.push_back(key);
    EXPECT_EQ(transform_keys, (std::vector<std::string>{"backtrack_triggers", "dictionary", "enable_backtrack",
                                                        "filler_words", "remove_fillers", "snippets"}));
    EXPECT_EQ(value.size(), 40u);
    // set_aside appears only when there is something to write, so a default record does not
    // contain it.
    EXPECT_FALSE(to_json_value(default_settings())["prompts"].contains("set_aside"));
}

}  // namespace
}  // namespace zelmapp::settings
