// What a killed program, a power cut or a hand-made file must not do: leave
// copies of the user's text that no sweep takes away, leave a staging folder
// unmarked for good, publish a file whose bytes never reached the disk, hold
// start-up on a huge settings file, lose a value the lenient reader dropped,
// withhold the program's own backup names from the log, warn about a notes
// folder that does not exist, or read an overflowing number as 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <variant>

#include "shell/diag/support.h"
#include "history/file_format.h"
#include "history/stats.h"
#include "platform/posix_files.h"
#include "platform/sim/platform.h"
#include "settings/document.h"
#include "settings/save.h"
#include "settings/support.h"
#include "audio/state.h"
#include "shell/diag.h"
#include "shell/registry.h"
#include "shell/state.h"
#include "shell/log_names.h"
#include "shell/redact.h"
#include "shell/safe_write.h"
#include "shell/sweep.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using platform::sim::FileOp;
using test_support::TempDir;

void write(const fs::path& path, std::string_view bytes) { diag_testing::write_file(path, bytes); }

// ---- 1. every name the program stages is swept ----

TEST(CrashLeftovers, EveryStagedNameOfTheProgramIsSwept) {
    struct Entry {
        std::string name;
        bool removed;
    } entries[] = {
        {"settings.20261216T121652976Z.bak.json.4242-17.tmp", true},
        {"settings.20261216T121652976Z-3.bak.json.4242-18.tmp", true},
        {"settings.20261216T121652Z.bak.json.1-2.tmp", true},
        {std::string(stats::DAMAGED_COPY_NAME) + ".1-2.tmp", true},
        {std::string(redact::LOG_SALT_FILE) + ".3-4.tmp", true},
        {std::string(diag::LOG_FILE_NAME) + ".5-6.tmp", true},
        {"settings.json.7-8.tmp", true},
        // Near misses are someone else's.
        {"settings.2026121T121652976Z.bak.json.1-2.tmp", false},
        {"settings.20261216T121652976Z-01.bak.json.1-2.tmp", false},
        {"mine.20261216T121652976Z.bak.json.1-2.tmp", false},
        {"stats.damaged.json.bak.1-2.tmp", false},
        {"log-salt.bin", false},
    };
    TempDir tmp;
    platform::sim::SimPlatform sim{tmp.path()};
    const fs::path dir = tmp / "data";
    fs::create_directories(dir);
    auto staging = lib::atomic_write_staging_dir(sim.files(), dir);
    ASSERT_TRUE(staging);
    for (const auto& e : entries) write(*staging / e.name, "a copy of the user's rules");
    auto report = lib::sweep_staging_dir(sim.files(), dir);
    EXPECT_TRUE(report.failures.empty());
    std::size_t removed = 0;
    for (const auto& e : entries) {
        EXPECT_EQ(fs::exists(*staging / e.name), !e.removed) << e.name;
        removed += e.removed;
    }
    EXPECT_EQ(report.removed, removed);
}

TEST(CrashLeftovers, TheStagedCopyOfARealBackupIsSwept) {
    settings::testing::TestApp t;
    fs::create_directories(t.data_dir());
    auto backup = settings::back_up_file(t.app(), t.settings_file(), "{}");
    ASSERT_TRUE(backup);
    // What a kill during that backup's write would have left.
    const std::string staged = *lib::atomic_write_temp_name(*backup);
    const fs::path staging = t.data_dir() / ".zelmapp-tmp";
    write(staging / staged, "{}");
    EXPECT_EQ(lib::staged_shown_name(staged), staged);
    auto report = lib::sweep_staging_dir(t.sim.files(), t.data_dir());
    EXPECT_EQ(report.removed, 1u);
    EXPECT_FALSE(fs::exists(staging / staged));
}

// ---- 2. the staging folder appears marked or not at all ----

// Files of a process that is killed after `allowed` changes to the disk:
// from then on nothing it asks for happens.
class KilledAfter final : public platform::Files {
public:
    KilledAfter(platform::Files& inner, int allowed) : inner_(inner), left_(allowed) {}
    bool killed() const { return left_ < 0; }

    platform::FsResult<platform::EntryKind> kind_of(const fs::path& p) override {
        if (killed()) return dead();
        return inner_.kind_of(p);
    }
    platform::FsResult<platform::FileIdentity> identity(const fs::path& p) override {
        if (killed()) return dead();
        return inner_.identity(p);
    }
    platform::FsResult<std::string> read_file(const fs::path& p) override {
        if (killed()) return dead();
        return inner_.read_file(p);
    }
    platform::FsResult<std::vector<platform::DirEntry>> list_dir(const fs::path& p) override {
        if (killed()) return dead();
        return inner_.list_dir(p);
    }
    platform::FsStatus write_file(const fs::path& p, std::string_view b, bool f) override {
        return change([&] { return inner_.write_file(p, b, f); });
    }
    platform::FsStatus create_new_file(const fs::path& p, std::string_view b) override {
        return change([&] { return inner_.create_new_file(p, b); });
    }
    platform::FsStatus append_file(const fs::path& p, std::string_view b) override {
        return change([&] { return inner_.append_file(p, b); });
    }
    platform::FsStatus rename_over(const fs::path& a, const fs::path& b) override {
        return change([&] { return inner_.rename_over(a, b); });
    }
    platform::FsStatus remove_file(const fs::path& p) override {
        return change([&] { return inner_.remove_file(p); });
    }
    platform::FsStatus remove_dir(const fs::path& p) override {
        return change([&] { return inner_.remove_dir(p); });
    }
    platform::FsStatus create_dirs(const fs::path& p) override {
        return change([&] { return inner_.create_dirs(p); });
    }
    platform::FsStatus sync_file(const fs::path& p) override { return change([&] { return inner_.sync_file(p); }); }
    platform::FsStatus sync_dir(const fs::path& p) override { return change([&] { return inner_.sync_dir(p); }); }

private:
    static std::unexpected<platform::FsError> dead() {
        return std::unexpected(platform::FsError{platform::fs_code::OTHER, 0, "killed"});
    }
    platform::FsStatus change(const std::function<platform::FsStatus()>& op) {
        if (--left_ < 0) return dead();
        return op();
    }
    platform::Files& inner_;
    int left_;
};

TEST(CrashStaging, AKillAtEveryStepLeavesNoFolderOrAMarkedOne) {
    bool completed = false;
    for (int allowed = 0; !completed; ++allowed) {
        ASSERT_LT(allowed, 50) << "the write never completed";
        SCOPED_TRACE("killed after " + std::to_string(allowed) + " change(s)");
        TempDir tmp;
        platform::sim::SimPlatform sim{tmp.path()};
        const fs::path dir = tmp / "data";
        fs::create_directories(dir);
        KilledAfter killed(sim.files(), allowed);
        completed = lib::atomic_write(killed, sim.clock(), dir / "stats.json", "{}").has_value() && !killed.killed();

        // The next start, with nothing killed.
        platform::PosixFiles files;
        auto check = lib::atomic_write_check_staging(files, dir);
        ASSERT_TRUE(check);
        EXPECT_TRUE(check->state == lib::StagingCheck::State::Missing ||
                    check->state == lib::StagingCheck::State::Marked);
        auto report = lib::sweep_staging_dir(files, dir);
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        std::vector<std::string> left = diag_testing::names_in(dir);
        std::erase(left, "stats.json");
        if (check->state == lib::StagingCheck::State::Marked) {
            EXPECT_EQ(left, std::vector<std::string>{".zelmapp-tmp"});
            EXPECT_EQ(diag_testing::names_in(dir / ".zelmapp-tmp"), std::vector<std::string>{".zelmapp-owned"});
        } else {
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
}

// ---- 3. bytes reach the disk before the name, the name before success ----

// The index of the first call of `op` on a path named `name` after `from`.
std::size_t index_of(const std::vector<platform::sim::FileCall>& calls, FileOp op, std::string_view name,
                     std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i)
        if (calls[i].op == op && (calls[i].path.filename() == name || calls[i].path.filename().string().starts_with(
                                                                          std::string(name) + ".")))
            return i;
    return calls.size();
}

void expect_flush_order(const std::vector<platform::sim::FileCall>& calls, std::string_view target,
                        const fs::path& folder) {
    const std::size_t created = index_of(calls, FileOp::CreateNewFile, target);
    ASSERT_LT(created, calls.size());
    const fs::path staged = calls[created].path;
    std::size_t synced = calls.size(), renamed = calls.size(), folder_synced = calls.size();
    for (std::size_t i = created; i < calls.size(); ++i) {
        if (calls[i].op == FileOp::SyncFile && calls[i].path == staged && synced == calls.size()) synced = i;
        if (calls[i].op == FileOp::RenameOver && calls[i].path == staged && calls[i].code == 0) renamed = i;
        if (calls[i].op == FileOp::SyncDir && calls[i].path == folder && renamed < i && folder_synced == calls.size())
            folder_synced = i;
    }
    EXPECT_LT(synced, renamed) << "the staged file is flushed before the rename";
    EXPECT_LT(renamed, folder_synced) << "the folder is flushed after the rename";
    EXPECT_LT(folder_synced, calls.size());
}

TEST(CrashDurability, EveryWriteFlushesTheFileThenRenamesThenFlushesTheFolder) {
    settings::testing::TestApp t;
    auto loaded = settings::load_startup_settings(t.app());
    settings::testing::fill_state(t.app(), loaded.settings);
    fs::create_directories(t.data_dir());
    t.sim.files().clear_calls();
    ASSERT_TRUE(lib::atomic_write(t.app(), t.data_dir() / "stats.json", "{}"));
    expect_flush_order(t.sim.files().calls(), "stats.json", t.data_dir());

    t.sim.files().clear_calls();
    t.app().get<SelectedMic>().name = "USB";
    ASSERT_TRUE(settings::save_and_notify(t.app()));
    expect_flush_order(t.sim.files().calls(), "settings.json", t.data_dir());
}

TEST(CrashDurability, ANewLogSaltIsFlushedWithItsFolder) {
    TempDir tmp;
    platform::sim::SimPlatform sim{tmp.path()};
    const fs::path dir = tmp / "data";
    ASSERT_TRUE(redact::choose_log_salt(sim.files(), sim.system(), sim.clock(), dir));
    const auto calls = sim.files().calls();
    const std::size_t created = index_of(calls, FileOp::CreateNewFile, redact::LOG_SALT_FILE);
    const std::size_t synced = index_of(calls, FileOp::SyncFile, redact::LOG_SALT_FILE, created);
    ASSERT_LT(synced, calls.size());
    std::size_t folder_synced = synced;
    while (folder_synced < calls.size() &&
           !(calls[folder_synced].op == FileOp::SyncDir && calls[folder_synced].path == dir))
        ++folder_synced;
    EXPECT_LT(folder_synced, calls.size());
}

TEST(CrashDurability, AFailedFlushIsAWarningAndTheWriteGoesOn) {
    TempDir tmp;
    platform::sim::SimPlatform sim{tmp.path()};
    test_support::LogRecorder log;
    sim.files().fail_next(FileOp::SyncFile, platform::fs_code::OTHER);
    sim.files().fail_next(FileOp::SyncDir, platform::fs_code::OTHER, 5);
    ASSERT_TRUE(lib::atomic_write(sim.files(), sim.clock(), tmp / "stats.json", "{\"a\":1}"));
    EXPECT_EQ(test_support::read_file(tmp / "stats.json"), "{\"a\":1}");
    EXPECT_EQ(log.count_containing("atomic_write: the staging file could not be synced ("), 1u);
    EXPECT_EQ(log.count_containing("atomic_write: the folder could not be synced after the rename ("), 1u);
}

// ---- 4. a settings file past 4 MiB is not read ----

std::string settings_of_size(std::size_t size) {
    std::string text = R"({"mic": "USB", "settings_schema": 1})";
    text.insert(1, size - text.size(), ' ');
    return text;
}

TEST(CrashHostileSettings, AFileOverFourMebibytesIsNotParsedAndIsCopiedAside) {
    struct Case {
        std::size_t size;
        bool read;
    } cases[] = {{settings::MAX_SETTINGS_BYTES - 1, true},
                 {settings::MAX_SETTINGS_BYTES, true},
                 {settings::MAX_SETTINGS_BYTES + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        settings::testing::TestApp t;
        const std::string original = settings_of_size(c.size);
        ASSERT_EQ(original.size(), c.size);
        t.write_settings(original);
        test_support::LogRecorder log;
        auto loaded = settings::load_startup_settings(t.app());
        EXPECT_EQ(loaded.settings.mic == std::optional<std::string>("USB"), c.read);
        const std::string size_line = "settings: " + lib::file_name_for_log(t.settings_file()) + " is " +
                                      std::to_string(c.size) + " bytes, more than the 4194304 bytes";
        EXPECT_EQ(log.contains(size_line), !c.read);
        if (c.read) continue;
        EXPECT_EQ(loaded.outcome.kind, settings::SettingsLoadOutcome::Kind::Unparseable);
        EXPECT_EQ(t.read_settings(), original);
        settings::testing::fill_state(t.app(), loaded.settings);
        t.app().get<SelectedMic>().name = "Other";
        ASSERT_TRUE(settings::save_and_notify(t.app()));
        ASSERT_EQ(t.backups().size(), 1u);
        EXPECT_EQ(test_support::read_file(t.data_dir() / t.backups()[0]), original);
        EXPECT_EQ(settings::parse_settings(t.read_settings())->mic, "Other");
    }
}

// ---- 5. a read that dropped a value copies the file aside first ----

TEST(CrashHostileSettings, WhatTheLenientReaderDroppedSurvivesInABackup) {
    struct Case {
        const char* file;
        bool lossy;
    } cases[] = {
        {R"({"settings_schema":1,"launch_at_login":true,"vocabulary":{"zelm":"Zelm"}})", true},
        {R"({"settings_schema":1,"vocabulary":["zelm",7]})", true},
        {R"({"settings_schema":1,"spoken_punctuation":"yes"})", true},
        {R"({"settings_schema":1,"prompt_order":5})", true},
        {R"({"settings_schema":1,"vocabulary":["zelm"],"silence_ms":1000})", false},
        {R"({"settings_schema":1,"vocabulary":["zelm"],"spoken_punctuation":true})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto doc = settings::read_document(settings::SettingsRead{settings::SettingsRead::Kind::Text, c.file, {}});
        EXPECT_EQ(doc.lossy, c.lossy);
    }

    // The case that read as defaults and was overwritten with no copy.
    settings::testing::TestApp t;
    const std::string original = cases[0].file;
    t.write_settings(original);
    auto loaded = settings::load_startup_settings(t.app());
    ASSERT_EQ(loaded.outcome.kind, settings::SettingsLoadOutcome::Kind::Defaults);
    settings::testing::fill_state(t.app(), loaded.settings);
    test_support::LogRecorder log;
    t.app().get<SelectedMic>().name = "USB";
    ASSERT_TRUE(settings::save_and_notify(t.app()));
    ASSERT_EQ(t.backups().size(), 1u);
    EXPECT_EQ(test_support::read_file(t.data_dir() / t.backups()[0]), original);
    EXPECT_TRUE(log.contains("could not read as they were stored; they are NOT in the live file after this save and "
                             "survive only in the backup at "));
    // Once: the file now holds what the record holds.
    t.app().get<SelectedMic>().name = "Other";
    ASSERT_TRUE(settings::save_and_notify(t.app()));
    EXPECT_EQ(t.backups().size(), 1u);
}

// ---- 6. the program's own stamps pass the log's redaction; keys do not ----

TEST(CrashLogNames, OwnFileStampsPassAndKeyLikeRunsAreWithheld) {
    struct Case {
        std::string line;
        bool passes;
    } cases[] = {
        {"settings: backed up to \xE2\x80\xA6/settings.20261216T121652976Z.bak.json", true},
        {"settings: backed up to \xE2\x80\xA6/settings.20261216T121652976Z-12.bak.json", true},
        {"settings: \xE2\x80\xA6/settings.json is not settings this session can account for (Unparseable); "
         "preserved as \xE2\x80\xA6/settings.20261216T121652Z.bak.json before rewriting",
         true},
        {"atomic_write: settings.20261216T121652976Z.bak.json.4242-17.tmp failed (disk full)", true},
        {"token sk20261216T121652976Z", false},
        {"token 20261216T121652976Zab", false},
        {"token 20261216T121652976Z-0", false},
        {"token 20261216T1216529761Z", false},
        {"key AKIAIOSFODNN7EXAMPLE", true},  // one digit: not key-like by its counts
        {"key AKIA1OSF2DNN3EXA4PLE", false},
        {"key ghp_16C7e42F292c6912E7710c838347Ae178B4a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!diag::redact_reason(c.line).has_value(), c.passes) << c.line;

    // The lines a real save writes.
    settings::testing::TestApp t;
    t.write_settings(R"({"mic":"A","settings_schema":1})");
    auto loaded = settings::load_startup_settings(t.app());
    settings::testing::fill_state(t.app(), loaded.settings);
    test_support::LogRecorder log;
    t.app().get<SelectedMic>().name = "B";
    ASSERT_TRUE(settings::save_and_notify(t.app()));
    bool seen = false;
    for (const auto& message : log.messages()) {
        if (!message.starts_with("settings: backed up to ")) continue;
        seen = true;
        EXPECT_EQ(diag::redact_reason(message), std::nullopt) << message;
    }
    EXPECT_TRUE(seen);
}

// ---- 7. a notes folder that does not exist is not the data folder ----

TEST(CrashNotesFolder, AMissingNotesFolderIsNotTheDataFolder) {
    TempDir tmp;
    platform::sim::SimPlatform sim{tmp.path()};
    Registry registry;
    registry.emplace<DiskLeftovers>();
    App app{sim.platform(), registry};
    const fs::path data = tmp / std::string(APP_IDENTIFIER);
    write(data / "settings.json.tmp", "x");
    test_support::LogRecorder log;
    lib::startup_sweep(app, data / "notes", [](App&, const fs::path&) {});
    EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
    EXPECT_EQ(lib::disk_leftovers_report(app).warning, std::nullopt);
    EXPECT_FALSE(log.contains("file left on disk"));
}

// ---- 8. a number too large for a double is refused, a tiny one is 0 ----

TEST(CrashHostileHistory, AnOverflowingNumberIsRefusedAndAnUnderflowReadsAsZero) {
    struct Case {
        const char* number;
        bool reads;
    } cases[] = {
        {"1e400", false},  {"-1e400", false}, {"123456789e301", false}, {"0.0001e313", false},
        {"1e-400", true},  {"-1e-400", true}, {"0.0001e-320", true},    {"0e999999999999", true},
        {"1.5e308", true}, {"1e99999999999999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string text =
            std::string(R"([{"type": "transcription", "text": "hi", "timestamp_ms": 5, "future": )") + c.number + "}]";
        auto parsed = history::parse_rows(text);
        EXPECT_EQ(std::holds_alternative<std::vector<HistoryEntry>>(parsed), c.reads);
        if (auto* failure = std::get_if<history::ParseFailure>(&parsed))
            EXPECT_EQ(failure->problem, "number out of range");
    }
}

}  // namespace
}  // namespace zelmapp

namespace zelmapp {
namespace {

// Not part of the suite: what the flushes add to one settings save on this
// machine's disk. Run with --gtest_also_run_disabled_tests.
TEST(CrashDurability, DISABLED_FlushCostOfASettingsSave) {
    settings::testing::TestApp t;
    t.write_settings(settings::to_pretty_json(settings::testing::full_record()));
    auto loaded = settings::load_startup_settings(t.app());
    settings::testing::fill_state(t.app(), loaded.settings);
    constexpr int SAVES = 40;
    auto time_saves = [&](const char* prefix) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < SAVES; ++i) {
            t.app().get<SelectedMic>().name = std::string(prefix) + std::to_string(i);
            EXPECT_TRUE(settings::save_and_notify(t.app()));
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / SAVES;
    };
    (void)time_saves("warm ");
    const double flushed = time_saves("flushed ");
    // The same saves with both flushes refused before they reach the disk.
    t.sim.files().fail_for(FileOp::SyncFile, platform::fs_code::OTHER, std::chrono::hours(1));
    t.sim.files().fail_for(FileOp::SyncDir, platform::fs_code::OTHER, std::chrono::hours(1));
    const double unflushed = time_saves("unflushed ");
    std::printf("settings save (%zu bytes): %.2f ms with the flushes, %.2f ms without, %.2f ms added\n",
                t.read_settings().size(), flushed, unflushed, flushed - unflushed);
}

}  // namespace
}  // namespace zelmapp
