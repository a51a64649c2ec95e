/*
 * Checks how a settings save treats the file it is about to replace: when it writes, refuses,
 * backs up first, retries or gives up. A typical test writes a file, loads it with start, changes
 * the microphone in memory through change_mic, and then looks at the result, the bytes on disk,
 * the backups, the banner, the events and the log. The load has to come first, because the save
 * compares the file with the provenance kept in SettingsSaveState. Failures are injected through
 * the simulated file layer, and saves that wait between attempts run under with_clock, which moves
 * simulated time for them.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "settings/document.h"
#include "settings/save.h"
#include "shell/log_names.h"
#include "shell/safe_write.h"
#include "support.h"

namespace zelmapp::settings {
namespace {

using namespace std::chrono_literals;
using platform::sim::FileOp;
using testing::fill_state;
using testing::LogRecorder;
using testing::TestApp;
namespace fs = std::filesystem;

// A start of the program on whatever the data folder holds: the settings
// load, then the record in the state objects.
void start(TestApp& t) {
    // The load leaves in the app what later saves compare the file with. Its record is only
    // returned, so without fill_state a save would write state that never saw the file's values.
    auto loaded = load_startup_settings(t.app());
    fill_state(t.app(), loaded.settings);
}

// A setter's change: in memory first, then the one save entry.
SaveResult change_mic(TestApp& t, const std::string& mic) {
    // The save builds its record from the state objects, so the new name must be there before the
    // call. A failed save does not take it back.
    t.app().get<SelectedMic>().name = mic;
    return save_and_notify(t.app());
}

// Runs `body` on its own thread while this one moves the simulated clock
// along whenever the body sleeps; `on_first_sleep` runs once before that
// first move.
template <class R>
R with_clock(TestApp& t, std::function<R()> body, std::function<void()> on_first_sleep = {}) {
    // Set after the result is stored, so once the loop ends the worker has nothing left to write.
    std::atomic<bool> done{false};
    R result{};
    std::thread worker([&] {
        result = body();
        done = true;
    });
    bool first = true;
    while (!done) {
        if (t.sim.clock().sleepers() > 0) {
            // The worker is asleep on the simulated clock at this moment, so the hook can change
            // files between two attempts without racing the save. If the body never sleeps, the
            // hook never runs.
            if (first && on_first_sleep) on_first_sleep();
            first = false;
            // Small steps wake a sleeper close to its due time. A large step could jump past the
            // end of a blocked period and change the number of retries that tests count.
            t.sim.clock().advance(1ms);
        } else {
            // Time stands still while the worker is busy; otherwise a simulated blocking period
            // would run out at a pace set by the thread scheduler.
            std::this_thread::yield();
        }
    }
    worker.join();
    return result;
}

// Counts attempts, failed ones included: a save that gives up still adds to the number.
std::size_t settings_renames(TestApp& t) { return t.sim.files().count(FileOp::RenameOver, "settings.json"); }

// Staged copies of settings.json still in the staging folder.
std::vector<std::string> staged_leftovers(TestApp& t) {
    std::vector<std::string> names;
    // With an error code, a staging folder that does not exist gives an empty range instead of an
    // exception, and so an empty list.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(t.data_dir() / ".zelmapp-tmp", ec))
        if (entry.path().filename().string().starts_with("settings.json.")) names.push_back(entry.path().filename());
    return names;
}

// The staged names the saves so far created.
std::vector<std::string> staged_names(TestApp& t) {
    // Taken from the recorded calls rather than the folder, because a staged file is gone once it
    // has been renamed or removed. The prefix ends in a dot after json, which leaves out backups
    // such as settings.20250101T000000000Z.bak.json.
    std::vector<std::string> names;
    for (const auto& call : t.sim.files().calls())
        if (call.op == FileOp::CreateNewFile && call.path.parent_path().filename() == ".zelmapp-tmp" &&
            call.path.filename().string().starts_with("settings.json."))
            names.push_back(call.path.filename().string());
    return names;
}

// An event without a message yields an empty string, so it still shows up as a difference when the
// lists are compared.
std::vector<std::string> failure_messages(TestApp& t) {
    std::vector<std::string> out;
    for (const auto& e : t.sim.framework().events_named(std::string(SAVE_FAILED_EVENT)))
        out.push_back(e.payload.value("message", ""));
    return out;
}

// The file gets a new mic value after the load, so it no longer matches the provenance the session
// holds. The save must stop before the backup and the rename, and tell the user through the banner
// and one event with the same sentence.
TEST(SettingsSave, HandEditSinceLoadIsRefusedAndKept) {
    TestApp t;
    t.write_settings(to_pretty_json(testing::full_record()));
    start(t);
    // Reformatting alone is no change; a new value is.
    t.write_settings("{\"mic\":\"edited by hand\",\"settings_schema\":1}");
    LogRecorder log;
    auto result = change_mic(t, "USB");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SaveFailure::Kind::Refused);
    EXPECT_EQ(t.read_settings(), "{\"mic\":\"edited by hand\",\"settings_schema\":1}");
    EXPECT_EQ(get_save_banner(t.app()), std::string(result.error().sentence()));
    EXPECT_EQ(failure_messages(t), std::vector<std::string>{std::string(result.error().sentence())});
    EXPECT_TRUE(log.contains("settings: REFUSED to overwrite " + lib::file_name_for_log(t.settings_file()) +
                             " — this session has never seen the bytes in that file (Populated(Wholly))"));
    EXPECT_TRUE(log.has(diag::Level::Error, "settings: save failed (Refused)"));
    EXPECT_TRUE(t.backups().empty());
    // Every later save of this run refuses too.
    EXPECT_EQ(change_mic(t, "Other").error().kind, SaveFailure::Kind::Refused);
    // Covers both attempts above: neither got as far as trying to replace the file.
    EXPECT_EQ(settings_renames(t), 0u);
}

// Key order and spacing differ but the values do not, so the match has to be made on parsed
// content, not on bytes.
TEST(SettingsSave, ReformattedFileIsStillTheOneLoaded) {
    TestApp t;
    t.write_settings(R"({"mic": "A", "settings_schema": 1, "silence_ms": 1000})");
    start(t);
    t.write_settings("{\n\"silence_ms\": 1000,\n  \"settings_schema\": 1, \"mic\": \"A\"}");
    EXPECT_TRUE(change_mic(t, "B").has_value());
}

// A missing file is no conflict: there are no foreign bytes to protect, hence no refusal and no
// backup.
TEST(SettingsSave, DeletedFileIsWrittenAfresh) {
    TestApp t;
    t.write_settings(R"({"mic": "A", "settings_schema": 1})");
    start(t);
    fs::remove(t.settings_file());
    ASSERT_TRUE(change_mic(t, "B").has_value());
    EXPECT_EQ(parse_settings(t.read_settings())->mic, "B");
    EXPECT_TRUE(t.backups().empty());
    EXPECT_FALSE(get_save_banner(t.app()).has_value());
}

// The defaults differ from the loaded record, yet the save goes ahead, unlike the hand edit in the
// first test.
TEST(SettingsSave, FileReplacedByDefaultsIsOverwritten) {
    TestApp t;
    t.write_settings(R"({"mic": "A", "settings_schema": 1})");
    start(t);
    t.write_settings(to_pretty_json(default_settings()));
    EXPECT_TRUE(change_mic(t, "B").has_value());
}

// No file exists at the load. The full record then goes into the state, and comparing whole texts
// checks the order of the fields as well as their values.
TEST(SettingsSave, FirstRunWritesTheSnapshotInFieldOrder) {
    TestApp t;
    start(t);
    fill_state(t.app(), testing::full_record());
    ASSERT_TRUE(save_and_notify(t.app()).has_value());
    EXPECT_EQ(t.read_settings(), to_pretty_json(current_settings(t.app())));
    // What was just written is what this run now holds: the next save needs no reload.
    EXPECT_TRUE(change_mic(t, "Next").has_value());
    // No save failed before, so there is no banner to take down and nothing to announce.
    EXPECT_TRUE(t.sim.framework().events_named(std::string(SAVE_OK_EVENT)).empty());
}

// The provenance a save records is the one a fresh read of its file gives,
// so the next save accepts the file; also when a text had to be repaired.
TEST(SettingsSave, RecordsWhatReadingTheWrittenFileGives) {
    // Each case must set mic, since the loop dereferences it without a check.
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> mic;
    };
    // The byte FF never occurs in valid UTF-8. In the last case the file therefore holds a
    // repaired text that differs from memory, and the recorded provenance must describe the file;
    // otherwise the second save would be refused.
    const std::vector<Case> cases = {
        {"field order", R"({"mic": "A", "settings_schema": 1})", "B"},
        {"carried keys", R"({"later": [1, 2.5, "x"], "settings_schema": 1})", "B"},
        {"invalid UTF-8 in memory", R"({"settings_schema": 1})", std::string("USB \xFF mic")},
    };
    for (const auto& c : cases) {
        TestApp t;
        t.write_settings(c.file);
        start(t);
        ASSERT_TRUE(change_mic(t, *c.mic).has_value()) << c.name;
        // Reads the file again through the document reader and compares that with what the save
        // noted down; the save after it shows the match also holds in practice.
        auto reread = read_document(read_settings_file(t.sim.files(), t.settings_file()));
        EXPECT_TRUE(provenances_match(t.app().get<SettingsSaveState>().provenance, reread.provenance)) << c.name;
        EXPECT_TRUE(change_mic(t, "again").has_value()) << c.name;
    }
}

// The backup keeps the bytes from before the run's first save. The second save replaces B with C
// without a copy, so B is not kept anywhere.
TEST(SettingsSave, OneRoutineBackupPerRun) {
    TestApp t;
    const std::string original = R"({"mic": "A", "settings_schema": 1})";
    t.write_settings(original);
    start(t);
    LogRecorder log;
    ASSERT_TRUE(change_mic(t, "B").has_value());
    ASSERT_EQ(t.backups().size(), 1u);
    EXPECT_EQ(TestApp::read_file(t.data_dir() / t.backups()[0]), original);
    EXPECT_TRUE(log.contains("settings: backed up to " + lib::file_name_for_log(t.backups()[0])));
    ASSERT_TRUE(change_mic(t, "C").has_value());
    EXPECT_EQ(t.backups().size(), 1u);
}

TEST(SettingsSave, IdenticalRewriteDuringTheSaveStillSucceeds) {
    TestApp t;
    const std::string original = R"({"mic": "A", "settings_schema": 1})";
    t.write_settings(original);
    start(t);
    t.app().get<SelectedMic>().name = "B";
    // One failed rename makes the save wait before it tries again, which opens the gap in which
    // the hook swaps the file.
    t.sim.files().fail_next(FileOp::RenameOver, platform::fs_code::SHARING_VIOLATION, 1, "settings.json");
    // The result type is spelled out because it cannot be deduced from a lambda passed as a
    // std::function.
    auto result = with_clock<SaveResult>(
        t, [&] { return save_and_notify(t.app()); },
        [&] {
            // Another program writes the very same bytes as a new file.
            std::ofstream(t.data_dir() / "other.tmp", std::ios::binary) << original;
            // The temporary stream above is closed at the end of its statement, so the bytes are
            // complete before this rename. The result is a different file with equal content,
            // which must not count as a change.
            fs::rename(t.data_dir() / "other.tmp", t.settings_file());
        });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(parse_settings(t.read_settings())->mic, "B");
}

// The same gap as in the test before, but with other content. The file matched when the save
// began, so the failure is ChangedUnderneath and not Refused, and the other program's text stays.
TEST(SettingsSave, ChangedDuringTheSaveIsAbandoned) {
    TestApp t;
    t.write_settings(R"({"mic": "A", "settings_schema": 1})");
    start(t);
    t.app().get<SelectedMic>().name = "B";
    t.sim.files().fail_next(FileOp::RenameOver, platform::fs_code::SHARING_VIOLATION, 1, "settings.json");
    const std::string theirs = R"({"mic": "theirs", "settings_schema": 1})";
    auto result = with_clock<SaveResult>(
        t, [&] { return save_and_notify(t.app()); }, [&] { t.write_settings(theirs); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SaveFailure::Kind::ChangedUnderneath);
    EXPECT_EQ(t.read_settings(), theirs);
    // An abandoned save has to remove its own staged copy.
    EXPECT_TRUE(staged_leftovers(t).empty());
}

TEST(SettingsSave, RenameBlockedBrieflyIsRetriedAndLongerIsIo) {
    struct Case {
        std::chrono::milliseconds blocked;
        bool saved;
    };
    // The block is measured in simulated time. For 100 ms six renames fail and the seventh lands;
    // for 600 ms nine fail and the save gives up with the old file in place. Changing the pauses
    // or the number of attempts means working out 7 and 9 again.
    for (auto c : {Case{100ms, true}, Case{600ms, false}}) {
        TestApp t;
        const std::string original = R"({"mic": "A", "settings_schema": 1})";
        t.write_settings(original);
        start(t);
        t.app().get<SelectedMic>().name = "B";
        t.sim.files().fail_for(FileOp::RenameOver, platform::fs_code::SHARING_VIOLATION, c.blocked, "settings.json");
        auto result = with_clock<SaveResult>(t, [&] { return save_and_notify(t.app()); });
        EXPECT_EQ(result.has_value(), c.saved) << c.blocked.count();
        if (c.saved) {
            EXPECT_EQ(parse_settings(t.read_settings())->mic, "B");
            EXPECT_EQ(settings_renames(t), 7u);
        } else {
            EXPECT_EQ(result.error().kind, SaveFailure::Kind::Io);
            // A result of 0 from rfind with start 0 means the text begins with this prefix; what
            // follows it is left open.
            EXPECT_EQ(result.error().text.rfind("write " + lib::file_name_for_log(t.settings_file()) + " failed: ", 0),
                      0u);
            EXPECT_EQ(t.read_settings(), original);
            EXPECT_EQ(settings_renames(t), 9u);
            EXPECT_TRUE(staged_leftovers(t).empty());
        }
    }
}

// However a save ends, its staged name leaves the set the sweeps spare, so
// the set does not grow with every save of a long run.
TEST(SettingsSave, NoStagedNameStaysInProgress) {
    // Three endings are played through: a save that lands, one abandoned because the file changed,
    // and one that runs out of retries.
    TestApp t;
    t.write_settings(R"({"mic": "A", "settings_schema": 1})");
    start(t);
    ASSERT_TRUE(change_mic(t, "B").has_value());
    t.sim.files().fail_next(FileOp::RenameOver, platform::fs_code::SHARING_VIOLATION, 1, "settings.json");
    auto abandoned = with_clock<SaveResult>(
        t, [&] { return change_mic(t, "C"); }, [&] { t.write_settings(R"({"mic": "theirs", "settings_schema": 1})"); });
    ASSERT_FALSE(abandoned.has_value());
    // The file now holds the other program's text, which the old session would refuse. A new start
    // takes it as loaded, so the next save gets as far as the rename.
    t.restart();
    start(t);
    t.sim.files().fail_for(FileOp::RenameOver, platform::fs_code::ACCESS_DENIED, 600ms, "settings.json");
    ASSERT_FALSE(with_clock<SaveResult>(t, [&] { return change_mic(t, "D"); }).has_value());

    auto names = staged_names(t);
    // Guards the loop below, which would pass without checking anything if no names had been
    // recorded.
    ASSERT_GE(names.size(), 2u);
    for (const auto& name : names) EXPECT_FALSE(lib::staging_in_progress(name)) << name;
    EXPECT_TRUE(staged_leftovers(t).empty());
}

TEST(SettingsSave, SevenSavesLeaveTheFiveNewestBackups) {
    TestApp t;
    t.write_settings(R"({"mic": "start", "settings_schema": 1})");
    std::vector<std::string> made;
    for (int run = 0; run < 7; ++run) {
        // A routine backup is made once per run, so seven backups take seven starts.
        t.restart();
        start(t);
        t.sim.clock().advance(1500ms);  // each run backs up under its own stamp
        ASSERT_TRUE(change_mic(t, "run " + std::to_string(run)).has_value());
        auto now = t.backups();
        // Remembers names in the order they first appear, including those pruned later, so the
        // list can show which ones went.
        for (const auto& name : now)
            if (std::find(made.begin(), made.end(), name) == made.end()) made.push_back(name);
    }
    ASSERT_EQ(made.size(), 7u);
    // Seven made less the first two leaves the five newest, in the order they were made.
    EXPECT_EQ(t.backups(), std::vector<std::string>(made.begin() + 2, made.end()));
    // The newest backup holds the file as the seventh run found it.
    EXPECT_EQ(parse_settings(TestApp::read_file(t.data_dir() / made.back()))->mic, "run 5");
}

TEST(SettingsSave, PruningKeepsOtherFilesAndSortsByStamp) {
    TestApp t;
    fs::create_directories(t.data_dir());
    // Seven valid names plus the new backup make eight, so the three oldest must go: the ones
    // stamped 20240101, whatever their counter.
    const std::vector<std::string> existing = {
        "settings.20240101T000000Z.bak.json",     "settings.20240101T000000Z-2.bak.json",
        "settings.20240101T000000Z-10.bak.json",  "settings.20240102T000000123Z.bak.json",
        "settings.20240103T120000Z.bak.json",     "settings.20240104T235960Z.bak.json",
        "settings.20240105T000000999Z.bak.json",
    };
    // Near misses that pruning must not touch: no stamp, a 30th of February, a counter with a
    // leading zero, and another stem.
    const std::vector<std::string> others = {"settings.bak.json", "settings.20240230T000000Z.bak.json",
                                             "settings.20240101T000000Z-01.bak.json",
                                             "notes.20240101T000000Z.bak.json"};
    for (const auto& name : existing) std::ofstream(t.data_dir() / name) << "{}";
    for (const auto& name : others) std::ofstream(t.data_dir() / name) << "{}";
    // The content is passed in, so this works although no settings file exists in the folder.
    auto backup = back_up_file(t.app(), t.settings_file(), "{\"mic\":null}");
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(backup->filename().string(), "settings.20250101T000000000Z.bak.json");
    std::vector<std::string> left;
    for (const auto& name : t.backups())
        if (parse_backup_name(name, "settings")) left.push_back(name);
    EXPECT_EQ(left, (std::vector<std::string>{"settings.20240102T000000123Z.bak.json",
                                              "settings.20240103T120000Z.bak.json",
                                              "settings.20240104T235960Z.bak.json",
                                              "settings.20240105T000000999Z.bak.json",
                                              "settings.20250101T000000000Z.bak.json"}));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(t.data_dir() / name)) << name;
}

// The simulated clock has not moved, so the stamp is the same as that of the two files. The plain
// name and counter 1 are taken, which leaves 2.
TEST(SettingsSave, BackupNameTakesTheFirstFreeCounter) {
    TestApp t;
    fs::create_directories(t.data_dir());
    std::ofstream(t.data_dir() / "settings.20250101T000000000Z.bak.json") << "{}";
    std::ofstream(t.data_dir() / "settings.20250101T000000000Z-1.bak.json") << "{}";
    auto backup = back_up_file(t.app(), t.settings_file(), "x");
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(backup->filename().string(), "settings.20250101T000000000Z-2.bak.json");
    // The text is not JSON: a backup stores the bytes it is given without parsing them.
    EXPECT_EQ(TestApp::read_file(*backup), "x");
}

TEST(SettingsSave, UnknownTopLevelKeySurvivesInKeyOrder) {
    TestApp t;
    t.write_settings(R"({"theme_of_tomorrow": {"b": 1, "a": [true]}, "mic": "A", "settings_schema": 1})");
    start(t);
    LogRecorder log;
    ASSERT_TRUE(change_mic(t, "B").has_value());
    const std::string text = t.read_settings();
    auto record = current_settings(t.app());
    // The nested braces build JSON: a list of pairs that start with a string becomes an object,
    // and the braces around true become an array. The object sorts its keys, so a comes before b
    // although the file had them the other way round.
    EXPECT_EQ(text, to_pretty_json(record, nlohmann::json{{"theme_of_tomorrow", {{"b", 1}, {"a", {true}}}}}));
    EXPECT_TRUE(text.starts_with("{\n  \"dictation_mode\""));
    EXPECT_TRUE(log.contains(" holds 1 setting(s) this version has no field for; copying them through untouched"));
    // It survives the next save as well.
    ASSERT_TRUE(change_mic(t, "C").has_value());
    EXPECT_NE(t.read_settings().find("\"theme_of_tomorrow\""), std::string::npos);
}

// An unknown key at the top level is carried along, but one inside transforms is not. The backup
// is then the one place that still has it, and the log has to name that backup.
TEST(SettingsSave, UnknownNestedKeyIsCopiedAsideThenDropped) {
    TestApp t;
    const std::string original = R"({"transforms": {"remove_fillers": true, "colour": "red"}, "settings_schema": 1})";
    t.write_settings(original);
    start(t);
    LogRecorder log;
    ASSERT_TRUE(change_mic(t, "B").has_value());
    ASSERT_EQ(t.backups().size(), 1u);
    EXPECT_EQ(TestApp::read_file(t.data_dir() / t.backups()[0]), original);
    EXPECT_EQ(t.read_settings().find("colour"), std::string::npos);
    EXPECT_TRUE(log.contains("survive only in the backup at " + lib::file_name_for_log(t.backups()[0]) + "."));
    // Nothing nested is left, so the next save makes no further copy.
    ASSERT_TRUE(change_mic(t, "C").has_value());
    EXPECT_EQ(t.backups().size(), 1u);
}

TEST(SettingsSave, UnparseableFileIsCopiedAsideFirst) {
    TestApp t;
    t.write_settings("{ not json");
    // Started before the load, unlike in the other tests, because the first message checked below
    // is written at the start.
    LogRecorder log;
    start(t);
    // Copied aside as the program starts, so the banner can say where it is.
    ASSERT_EQ(t.backups().size(), 1u);
    EXPECT_EQ(TestApp::read_file(t.data_dir() / t.backups()[0]), "{ not json");
    EXPECT_TRUE(log.contains("the unreadable file was copied aside as "));
    ASSERT_TRUE(change_mic(t, "B").has_value());
    // The save finds the same bytes it kept, so it leaves no second copy.
    EXPECT_EQ(t.backups().size(), 1u);
    EXPECT_TRUE(log.contains("was copied aside when ZelmApp started; rewriting it"));
    EXPECT_EQ(parse_settings(t.read_settings())->mic, "B");
}

TEST(SettingsSave, CopyAsideThatFailsWritesNothing) {
    TestApp t;
    t.write_settings("{ not json");
    // Both the copy at start and the save's own try fail.
    t.sim.files().fail_next(FileOp::CreateNewFile, platform::fs_code::DISK_FULL, 2);
    start(t);
    auto result = change_mic(t, "B");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SaveFailure::Kind::PreserveFailed);
    EXPECT_EQ(t.read_settings(), "{ not json");
    EXPECT_TRUE(t.backups().empty());
}

TEST(SettingsSave, UnreadableFileIsLeftAlone) {
    TestApp t;
    t.write_settings(R"({"mic": "A", "settings_schema": 1})");
    start(t);
    // Set after the start, so the load succeeds and the save's own read fails. Without the current
    // bytes it cannot tell whether the file is still the loaded one, so it writes nothing.
    t.sim.files().fail_next(FileOp::ReadFile, platform::fs_code::ACCESS_DENIED, 1, "settings.json");
    auto result = change_mic(t, "B");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SaveFailure::Kind::Unreadable);
    EXPECT_EQ(parse_settings(t.read_settings())->mic, "A");
}

TEST(SettingsSave, NoDataFolderSaysSo) {
    TestApp t;
    // No load comes first: without a root folder the save has nowhere to write, and it fails with
    // a kind and a sentence of its own.
    t.sim.system().set_local_data_root(std::nullopt);
    auto result = save_and_notify(t.app());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SaveFailure::Kind::NoDataDir);
    EXPECT_EQ(get_save_banner(t.app()),
              "That change was not saved. ZelmApp could not find a folder to store settings in.");
}

TEST(SettingsSave, BannerGoesAwayWithTheNextSaveThatReachesDisk) {
    TestApp t;
    start(t);
    // There is no file yet and so nothing to back up; the failure therefore hits the new settings
    // file itself and is reported as Io, not PreserveFailed.
    t.sim.files().fail_next(FileOp::CreateNewFile, platform::fs_code::DISK_FULL);
    auto failed = change_mic(t, "B");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, SaveFailure::Kind::Io);
    EXPECT_EQ(get_save_banner(t.app()), "That change was not saved. ZelmApp could not write to your settings file.");
    // In memory the change stands although it is not on disk.
    EXPECT_EQ(current_settings(t.app()).mic, "B");

    ASSERT_TRUE(change_mic(t, "C").has_value());
    EXPECT_FALSE(get_save_banner(t.app()).has_value());
    // The event marks the step from failed to saved. The next save, D, follows a success and adds
    // no second event.
    EXPECT_EQ(t.sim.framework().events_named(std::string(SAVE_OK_EVENT)).size(), 1u);
    ASSERT_TRUE(change_mic(t, "D").has_value());
    EXPECT_EQ(t.sim.framework().events_named(std::string(SAVE_OK_EVENT)).size(), 1u);
}

// The record comes from the reader the wiring hands over. A save that was
// never given one stops the program before it touches the folder, rather
// than write a record of defaults over the user's file.
TEST(SettingsSaveDeathTest, WithoutAReaderTheSaveStopsAndLeavesTheFileAlone) {
    TestApp t;
    const std::string original = to_pretty_json(testing::full_record());
    t.write_settings(original);
    start(t);
    t.app().get<SettingsSaveState>().read_record = nullptr;
    // The statement runs in a child process, so this process lives on to inspect the folder. Both
    // share the files on disk, so a write by the child before it stopped would show in the checks
    // below.
    EXPECT_DEATH((void)change_mic(t, "B"), "no reader of the settings record was handed over");
    EXPECT_EQ(t.read_settings(), original);
    EXPECT_TRUE(t.backups().empty());
}

// The file has no schema number. The first run migrates it, turning update_auto_check from false
// to true, and saves once; the second run finds schema 1, has no migrations and must not write.
TEST(SettingsMigrationSave, SchemaZeroReachesTheFileWithExactlyOneSave) {
    TestApp t;
    t.write_settings(R"({"update_auto_check": false, "mic": "A"})");
    for (int run = 0; run < 2; ++run) {
        t.restart();
        // Forgets the calls of the previous run, so each run's renames are counted alone.
        t.sim.files().clear_calls();
        // Does the work of start by hand, because the list of migrations decides whether to save.
        auto loaded = load_startup_settings(t.app());
        fill_state(t.app(), loaded.settings);
        if (!loaded.migrations.empty()) save_and_notify(t.app());
        EXPECT_EQ(settings_renames(t), run == 0 ? 1u : 0u) << "run " << run;
    }
    auto stored = parse_settings(t.read_settings());
    EXPECT_EQ(stored->settings_schema, 1u);
    EXPECT_TRUE(stored->update_auto_check);
    // Only the first run saved, so the file from before the migration is the single backup.
    EXPECT_EQ(t.backups().size(), 1u);
}

// The key is the stamp with milliseconds filled up to three digits, then the counter filled up to
// four, so comparing keys as text gives the order of age: 142530Z-7 becomes 142530000Z0007, and a
// name without a counter ends in 0000.
TEST(SettingsBackupName, OnlyRealStampsOfThisStem) {
    struct Case {
        std::string name;
        std::optional<std::string> key;
    };
    // Second 60 passes, but hour 24 and minute 60 do not, and 29 February needs a leap year, so
    // 2024 passes and 2023 fails. Counters run from 1 to 999 and a fraction needs exactly three
    // digits. The stem must match whole, so settingsx is turned away.
    const std::vector<Case> cases = {
        {"settings.20261214T142530123Z.bak.json", "20261214T142530123Z0000"},
        {"settings.20261214T142530Z-7.bak.json", "20261214T142530000Z0007"},
        {"settings.20240229T235960Z-999.bak.json", "20240229T235960000Z0999"},
        {"settings.20230229T000000Z.bak.json", std::nullopt},
        {"settings.20261214T242530Z.bak.json", std::nullopt},
        {"settings.20261214T146030Z.bak.json", std::nullopt},
        {"settings.20261214T142530Z-0.bak.json", std::nullopt},
        {"settings.20261214T142530Z-1000.bak.json", std::nullopt},
        {"settings.20261214T1425301Z.bak.json", std::nullopt},
        {"settings.20261214T142530Z.json", std::nullopt},
        {"other.20261214T142530Z.bak.json", std::nullopt},
        {"settingsx.20261214T142530Z.bak.json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_backup_name(c.name, "settings"), c.key) << c.name;
}

}  // namespace
}  // namespace zelmapp::settings
