/*
 * Runs the start-up load of settings and statistics over files placed in a temporary data folder,
 * then checks what reached the state objects, the log and the disk. Files have to be written
 * before lib::load_startup_state is called, since that call reads them, and a LogRecorder has to
 * exist by then to catch its lines. The call returns the settings and the sign-in decision, while
 * the states hold the values after clamping and cleaning. Table tests build a new TestApp for each
 * row, so no row sees the files or states of another.
 */
#include <cctype>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/state.h"
#include "pill/state.h"
#include "history/stats.h"
#include "settings/save.h"
#include "settings/state.h"
#include "app/startup_load.h"
#include "shell/log_names.h"
#include "support.h"
#include "transforms/state.h"
#include "updater/state.h"

namespace zelmapp::setup_testing {
namespace {

using lib::FirstRunSignIn;

// Marks the settings as schema 1, so the load has no upgrade to make and does not save. The keys
// of extra are laid on top, so a settings_schema given there would win.
std::string settings_with(nlohmann::json extra) {
    nlohmann::json j = {{"settings_schema", 1}};
    j.update(extra);
    return j.dump();
}

// One state a profile can be in at start-up, with the decision and the login switch it has to lead
// to. Content is written for kinds 2 and 3 alike; the two numbers only tell the reader what sort
// of content it is.
struct ProfileCase {
    const char* name;
    int kind;  // 0 none, 1 unreadable (a folder), 2 bytes, 3 text
    std::string content;
    // What the simulated system answers when asked about its package: the table gives 15700 for a
    // direct install and 122 for a packaged one.
    int32_t probe;
    FirstRunSignIn decision;
    bool launch_at_login;
    bool from_build_folder = false;  // the executable beside its CMakeCache.txt
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures, instead of a dump of the struct's bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class StartupProfiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(StartupProfiles, DecideTheSignInRegistration) {
    const ProfileCase& c = GetParam();
    TestApp t;
    t.sim.system().set_package_probe(c.probe);
    // A folder in the file's place exists but cannot be read as a file. That has to be told apart
    // from a missing file, which means a first run.
    if (c.kind == 1) fs::create_directories(t.settings_file());
    if (c.kind >= 2) write_file(t.settings_file(), c.content);
    if (c.from_build_folder) {
        // An empty file is enough, because its presence beside the executable is what marks a
        // build folder. Both the file and the executable path have to be set before the load.
        write_file(t.root.path() / "build" / "CMakeCache.txt", "");
        t.sim.system().set_executable_path(t.root.path() / "build" / "zelmapp");
    }
    LogRecorder log;
    auto loaded = lib::load_startup_state(t.app());
    EXPECT_EQ(loaded.decision, c.decision) << c.name;
    EXPECT_EQ(t.app().get<LaunchAtLogin>().enabled.load(), c.launch_at_login) << c.name;
    // No state object is left half-filled: a profile that was not read leaves defaults.
    if (c.decision != FirstRunSignIn::Stored) {
        EXPECT_EQ(t.app().get<CurrentShortcut>().configured, "CmdOrCtrl+Shift+U");
    }
}

// With no settings file, the install decides: direct registers, packaged and build folder do not.
// A file that exists but is unreadable, not UTF-8 or blank gives ProfileNotRead, so it is not
// mistaken for a first run. A readable file settles the matter with its own launch_at_login, on or
// off.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupProfiles,
    ::testing::Values(
        ProfileCase{"no settings, direct", 0, "", 15700, FirstRunSignIn::Register, false},
        ProfileCase{"no settings, packaged", 0, "", 122, FirstRunSignIn::Unsupported, false},
        ProfileCase{"no settings, run from its build folder", 0, "", 15700, FirstRunSignIn::BuildTree, false, true},
        ProfileCase{"unreadable", 1, "", 15700, FirstRunSignIn::ProfileNotRead, false},
        ProfileCase{"not utf-8", 2, "{\"mic\": \"\xff\xfe\"}", 15700, FirstRunSignIn::ProfileNotRead, false},
        ProfileCase{"empty", 3, "  \n", 15700, FirstRunSignIn::ProfileNotRead, false},
        ProfileCase{"stored on", 3, R"({"settings_schema": 1, "launch_at_login": true})", 15700, FirstRunSignIn::Stored,
                    true},
        ProfileCase{"stored off", 3, R"({"settings_schema": 1, "launch_at_login": false})", 15700,
                    FirstRunSignIn::Stored, false}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they have to
        // differ within the suite. "no settings, direct" becomes "no_settings__direct", with one
        // underscore each for the comma and the space.
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(StartupLoad, LogsOneLinePerProfileKind) {
    struct Case {
        int kind;
        std::string content;
        std::string line;
    } cases[] = {
        {0, "", "settings: no saved …/settings.json — first run, using defaults"},
        {2, "\xff", "settings: …/settings.json is not settings this build can read; using defaults. It will be copied "
                    "aside before anything overwrites it"},
        {3, "", "settings: loaded from …/settings.json"},
    };
    for (const auto& c : cases) {
        TestApp t;
        if (c.kind >= 2) write_file(t.settings_file(), c.content);
        LogRecorder log;
        lib::load_startup_state(t.app());
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }
}

// A settings file this build cannot read: the user is told once, in words,
// what happened and where the old file was kept; the speech model it named
// survives when that model's file is still in the models folder; and the
// first save keeps the one backup rather than making a second.
TEST(StartupLoad, AnUnreadableSettingsFileIsToldWithItsBackupAndKeepsTheModel) {
    struct Case {
        const char* name;
        std::string content;
        bool model_file;
        bool model_kept;
    };
    // Keeping the model takes two things: a model name that can still be read from the damaged
    // settings, and that model's file on disk. The garbage row has the file but no name, the last
    // row the name but no file. In the other two rows the text in silence_ms is enough to make the
    // settings as a whole unusable.
    const Case cases[] = {
        {"garbage", "this is not json at all {", true, false},
        {"wrong types, model file present", R"({"settings_schema": 1, "silence_ms": "long", "model": "ggml-base.en.bin"})",
         true, true},
        {"wrong types, model file gone", R"({"settings_schema": 1, "silence_ms": "long", "model": "ggml-base.en.bin"})",
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        write_file(t.settings_file(), c.content);
        if (c.model_file) write_file(t.data_dir() / "models" / "ggml-base.en.bin", "model bytes");
        LogRecorder log;
        auto loaded = lib::load_startup_state(t.app());
        EXPECT_EQ(loaded.settings.model.has_value(), c.model_kept);
        {
            // The inner block releases the mutex before the later calls into the application,
            // which may need it themselves.
            auto& m = t.app().get<ModelSelection>();
            std::lock_guard lock(m.mu);
            EXPECT_EQ(m.model.has_value(), c.model_kept);
        }
        // The backup's full name is not fixed here, so it is found by its ending. The count is
        // asserted before backups[0] is used.
        std::vector<fs::path> backups;
        for (const auto& e : fs::directory_iterator(t.data_dir()))
            if (e.path().filename().string().ends_with(".bak.json")) backups.push_back(e.path());
        ASSERT_EQ(backups.size(), 1u);
        // The copy has to match byte for byte, so that whatever the load could not understand can
        // still be recovered by hand.
        EXPECT_EQ(read_file(backups[0]), c.content);
        const auto banner = settings::get_save_banner(t.app());
        ASSERT_TRUE(banner);
        std::printf("%s: %s\n", c.name, banner->c_str());
        EXPECT_TRUE(banner->starts_with("ZelmApp couldn't read its settings file, so it started with default settings"));
        EXPECT_NE(banner->find(backups[0].string()), std::string::npos);
        // Comparing two truth values checks both directions: the sentence about the model appears
        // when the model was kept and is absent when it was not.
        EXPECT_EQ(banner->find("keeping only your choice of speech model") != std::string::npos, c.model_kept);

        // A save rewrites the file and makes no second copy of the same bytes.
        ASSERT_TRUE(settings::save_and_notify(t.app()));
        std::size_t after = 0;
        for (const auto& e : fs::directory_iterator(t.data_dir()))
            after += e.path().filename().string().ends_with(".bak.json") ? 1 : 0;
        EXPECT_EQ(after, 1u);
        // The message has served its purpose once a good settings file is written, so a successful
        // save clears it.
        EXPECT_FALSE(settings::get_save_banner(t.app()).has_value());
    }
}

TEST(StartupLoad, SchemaZeroTurnsTheUpdateCheckOnAndSavesOnceAfterEveryState) {
    TestApp t;
    // There is no settings_schema key, which the load takes as schema 0. The stored false for the
    // update check is overridden by the upgrade to schema 1, in the returned settings, in the
    // state and in the file.
    write_file(t.settings_file(), R"({"update_auto_check": false, "silence_ms": 9000, "shortcut": "Alt+K"})");
    LogRecorder log;
    auto loaded = lib::load_startup_state(t.app());
    EXPECT_EQ(loaded.settings.settings_schema, 1u);
    EXPECT_TRUE(loaded.settings.update_auto_check);
    EXPECT_TRUE(t.app().get<UpdateAutoCheck>().enabled.load());
    EXPECT_EQ(t.app().get<SettingsSchema>().version.load(), 1u);
    EXPECT_TRUE(log.has("settings: schema 0 to 1, update check on launch turned on"));
    // One save, made from the filled states: the clamp and the chord reach the file.
    auto saved = nlohmann::json::parse(read_file(t.settings_file()));
    EXPECT_EQ(saved["settings_schema"], 1);
    EXPECT_EQ(saved["update_auto_check"], true);
    // The stored 9000 was clamped to 5000 in its state before the save, so the file gets the
    // clamped value.
    EXPECT_EQ(saved["silence_ms"], 5000);
    EXPECT_EQ(saved["shortcut"], "Alt+K");
    // A save ends by renaming a file over settings.json, so one rename means one save. A save made
    // before every state was filled would write defaults for the rest, for example in place of
    // Alt+K.
    EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::RenameOver, "settings.json"), 1u);
}

TEST(StartupLoad, CurrentSchemaIsNotSaved) {
    TestApp t;
    // The value 9000 is out of range and gets clamped in memory, but clamping alone does not cause
    // a save. The file keeps 9000 until something else saves the settings.
    write_file(t.settings_file(), settings_with({{"silence_ms", 9000}}));
    lib::load_startup_state(t.app());
    EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::RenameOver, "settings.json"), 0u);
}

TEST(StartupLoad, ClampsSilenceAndHistorySize) {
    // Pairs of stored and expected values. Zero is a setting of its own and passes through; other
    // values are brought into 500 to 5000, so 100 becomes 500 and 9000 becomes 5000.
    const std::pair<uint32_t, uint32_t> silence[] = {{0, 0}, {100, 500}, {500, 500}, {3000, 3000}, {9000, 5000}};
    for (auto [stored, expected] : silence) {
        TestApp t;
        write_file(t.settings_file(), settings_with({{"silence_ms", stored}}));
        lib::load_startup_state(t.app());
        EXPECT_EQ(t.app().get<SilenceMs>().ms, expected) << stored;
        // Zero is not a cutoff, so it is not recorded as the last one: a stored 0 leaves 2000
        // here. Other values are recorded after clamping.
        EXPECT_EQ(t.app().get<LastSilenceCutoff>().ms, stored == 0 ? 2000u : expected) << stored;
        EXPECT_EQ(t.app().get<PillController>().keep_listening, expected == 0) << stored;
    }
    // Here zero has no special meaning: anything below 5 becomes 5, and 200 passes unchanged.
    const std::pair<uint32_t, uint32_t> sizes[] = {{0, 5}, {4, 5}, {5, 5}, {6, 6}, {200, 200}};
    for (auto [stored, expected] : sizes) {
        TestApp t;
        write_file(t.settings_file(), settings_with({{"history_size", stored}}));
        lib::load_startup_state(t.app());
        EXPECT_EQ(t.app().get<History>().limit, expected) << stored;
    }
}

TEST(StartupLoad, CleansTheStoredNoPunctuationApps) {
    TestApp t;
    write_file(t.settings_file(),
               settings_with({{"no_punctuation_apps", {"C:\\Tools\\Word.EXE", " word.exe ", "", "/usr/bin/Code"}}}));
    lib::load_startup_state(t.app());
    // Four entries shrink to two. Folders are cut at either kind of slash, spaces trimmed and
    // letters lowered, so the first two both become word.exe and are kept once. The empty entry is
    // dropped, and the order of first appearance stays.
    EXPECT_EQ(t.app().get<NoPunctuationApps>().apps, (std::vector<std::string>{"word.exe", "code"}));
}

TEST(StartupLoad, LanguageFollowsTheMultilingualSwitch) {
    TestApp t;
    // With the multilingual switch off, the stored language gives way to English, even though "fr"
    // is a valid choice when the switch is on.
    write_file(t.settings_file(), settings_with({{"language", "fr"}, {"multilingual_enabled", false}}));
    lib::load_startup_state(t.app());
    EXPECT_EQ(t.app().get<LanguageState>().language, "en");

    TestApp u;
    // With the switch on, the stored text is used after trimming and lowering, so "  AUTO "
    // becomes "auto".
    write_file(u.settings_file(), settings_with({{"language", "  AUTO "}, {"multilingual_enabled", true}}));
    lib::load_startup_state(u.app());
    EXPECT_EQ(u.app().get<LanguageState>().language, "auto");
}

TEST(StartupLoad, PadNameRulesOnlyOnAFirstRun) {
    TestApp first;
    lib::load_startup_state(first.app());
    EXPECT_EQ(first.app().get<TransformState>().dictionary.size(), 2u);

    TestApp emptied;
    // An empty dictionary in the file is the user's own choice. The two starting rules belong to a
    // profile without settings; adding them here would bring back rules the user had deleted.
    write_file(emptied.settings_file(), settings_with({{"transforms", {{"dictionary", nlohmann::json::array()}}}}));
    lib::load_startup_state(emptied.app());
    EXPECT_TRUE(emptied.app().get<TransformState>().dictionary.empty());
}

TEST(StartupLoad, TheSecondOfThreePromptsIsSetAside) {
    TestApp t;
    nlohmann::json prompts = {
        {"custom",
         {{{"id", "a"}, {"name", "First"}, {"body", "one"}},
          {{"id", "b"}, {"name", "Second\nline"}, {"body", "two"}},
          {{"id", "c"}, {"name", "Third"}, {"body", "three"}}}},
        {"set_aside", {{{"id", "z"}, {"name", "Old"}, {"body", "kept"}}}}};
    write_file(t.settings_file(), settings_with({{"prompts", prompts}}));
    lib::load_startup_state(t.app());
    auto& store = t.app().get<PromptStore>();
    // Of three custom prompts two stay, the first and the last; the middle one moves out instead
    // of being deleted.
    ASSERT_EQ(store.custom.size(), 2u);
    EXPECT_EQ(store.custom[0].id, "a");
    EXPECT_EQ(store.custom[1].id, "c");
    ASSERT_EQ(store.set_aside.size(), 2u);
    // The prompt already set aside keeps its place, and the newly moved one is added after it.
    EXPECT_EQ(store.set_aside[0].id, "z");
    EXPECT_EQ(store.set_aside[1].id, "b");
}

TEST(StartupLoad, SummaryLinesNameTheMicrophoneByTagOnly) {
    TestApp t;
    write_file(t.settings_file(),
               settings_with({{"mic", "Alice's USB mic"}, {"pill_x", 10}, {"pill_y", -4}, {"silence_ms", 100}}));
    LogRecorder log;
    lib::load_startup_state(t.app());
    // A device name can contain its owner's name, so no log line may carry it.
    EXPECT_FALSE(log.contains("Alice"));
    // The summary reports silence_ms as stored: 100 here, although the state holds 500 after
    // clamping.
    EXPECT_TRUE(log.contains("silence_ms=100, history_size=200 (unlimited=false), persist_history=true"));
    EXPECT_TRUE(log.contains("pill_pos=Some((10, -4))"));
    EXPECT_TRUE(log.has("settings: transforms → remove_fillers=false, enable_backtrack=false, dictionary=0 rules, "
                        "snippets=0"));
    // Every line reaches the diagnostic file as written, none withheld.
    for (const auto& line : log.lines())
        EXPECT_FALSE(diag::redact_reason(line.message)) << line.message << " " << diag::redact_reason(line.message).value_or("");
}

struct StatsCase {
    const char* name;
    std::string bytes;
    bool loaded;
    uint64_t words;
    std::string line;
};

TEST(StartupLoad, StatsFileCases) {
    // In the array form, fields go by position, so the leading 7 is total_words. Parsing is
    // strict: a repeated key, a stray letter after the closing brace or a bad byte rejects the
    // whole file. The count is then 0, even where a number such as 3 could have been read.
    const StatsCase cases[] = {
        {"empty object", "{}", true, 0, "stats: loaded from stats.json"},
        {"fields", R"({"total_words": 12, "total_sessions": 2})", true, 12, "stats: loaded from stats.json"},
        {"array form", R"([7, 1, 100, {}, null, 0, 0])", true, 7, "stats: loaded from stats.json"},
        {"duplicate key", R"({"total_words": 1, "total_words": 2})", false, 0, "stats: parse failed for stats.json"},
        {"trailing letter", R"({"total_words": 3}x)", false, 0, "stats: parse failed for stats.json"},
        {"not utf-8", "{\"x\": \"\xff\"}", false, 0, "stats: parse failed for stats.json"},
    };
    for (const auto& c : cases) {
        TestApp t;
        write_file(t.data_dir() / "stats.json", c.bytes);
        LogRecorder log;
        lib::load_startup_state(t.app());
        EXPECT_EQ(t.app().get<StatsState>().data.total_words, c.words) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        // No settings file exists here, so the settings' own line already says "first run, using
        // defaults". The second condition is what ties the check to the statistics.
        EXPECT_FALSE(log.contains("first run, using defaults") && log.contains("stats: no saved")) << c.name;
        EXPECT_EQ(t.app().get<StatsState>().disk.found == StatsDisk::Found::Loaded, c.loaded) << c.name;
    }
}

TEST(StartupLoad, OnlyAMissingStatsFileIsAFirstRun) {
    TestApp missing;
    LogRecorder log;
    lib::load_startup_state(missing.app());
    EXPECT_TRUE(log.has("stats: no saved file at stats.json — first run"));

    // A stats.json that cannot be read is never written over this run.
    TestApp blocked;
    // A folder in the file's place makes the read fail without the file being missing, which gives
    // Unreadable rather than a first run.
    fs::create_directories(blocked.data_dir() / "stats.json");
    lib::load_startup_state(blocked.app());
    EXPECT_EQ(blocked.app().get<StatsState>().disk.found, StatsDisk::Found::Unreadable);
    // This save has to do nothing: the contents are unknown, so writing could destroy statistics
    // that are still good.
    stats::save(blocked.app(), StatsData{}, 1);
    EXPECT_TRUE(fs::is_directory(blocked.data_dir() / "stats.json"));
}

TEST(StartupLoad, DamagedStatsAreCopiedAsideBeforeTheFirstSave) {
    TestApp t;
    write_file(t.data_dir() / "stats.json", "{\"total_words\": 5}x");
    lib::load_startup_state(t.app());
    // Unlike an unreadable file, a damaged one may be replaced, but its bytes are copied aside
    // first; otherwise this save would wipe out the old total.
    stats::save(t.app(), StatsData{}, 1);
    EXPECT_EQ(read_file(t.data_dir() / std::string(stats::DAMAGED_COPY_NAME)), "{\"total_words\": 5}x");
}

}  // namespace
}  // namespace zelmapp::setup_testing
