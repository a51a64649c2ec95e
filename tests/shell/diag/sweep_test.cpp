/*
 * Checks the clean-up of files that interrupted writes left behind, and how leftovers that cannot
 * be removed are reported. The staging sweep deletes only inside a folder whose marker proves it
 * is ZelmApp's; the data-folder sweep deals with older leftovers lying beside the real files.
 * Their reports go into DiskLeftovers, which keeps the lines of each source and builds one warning
 * from them. The startup sweep runs the whole chain for the notes and data folders and then emits
 * events, with same_folder deciding whether the two are one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "context/identity.h"
#include "shell/diag/support.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "shell/safe_write.h"
#include "shell/state.h"
#include "shell/sweep.h"
#include "shell/redact.h"

namespace zelmapp {
namespace {

using namespace std::chrono_literals;
using diag_testing::TempDir;
using platform::sim::FileOp;
using platform::sim::SimPlatform;
namespace fs = std::filesystem;

// This text carries its folder prefix already, while the two below are put behind a file name and
// a colon by the tests.
constexpr const char* UNMARKED_LINE =
    ".zelmapp-tmp: this folder was not created by this version of ZelmApp, so its contents cannot be told apart from "
    "your own files \xE2\x80\x94 anything ZelmApp left there has been kept; delete the folder yourself once you are "
    "sure you do not need it";
constexpr const char* NOT_REGULAR = "left alone: not a regular file (a link or a directory)";
constexpr const char* NOTES_HERE =
    "left alone: your notes folder is ZelmApp's own data folder, so a file with this name cannot be proven to be "
    "ZelmApp's";

// dir is not created with the fixture, so a test can also sweep a folder that is not there. tmp
// comes first because sim and dir are built from it.
struct Folder {
    TempDir tmp;
    SimPlatform sim{tmp.path()};
    fs::path dir = tmp / "folder";

    // A marked staging folder, made the way writes make it.
    fs::path marked_staging() {
        fs::create_directories(dir);
        auto staging = lib::atomic_write_staging_dir(sim.files(), dir);
        EXPECT_TRUE(staging);
        return *staging;
    }
    lib::SweepReport sweep(std::optional<std::string_view> only = std::nullopt) {
        return lib::sweep_staging_dir(sim.files(), dir, only);
    }
};

// A file goes only if its name parses as a staged name and the base is one that ZelmApp writes.
// Case counts in recording ids and installer names, but Idea.MD still passes as a note.
// stats.json.tmp has no number part, so it does not count as staged here.
TEST(StagingSweep, RemovesOnlyStagedCopiesOfTheProgramsOwnFiles) {
    struct Entry {
        const char* name;
        bool removed;
    } entries[] = {
        {"stats.json.77-12.tmp", true},
        {"Idea.MD.5-6.tmp", true},
        {"clip.wav.1-2.tmp", false},  // "clip" is not a recording id
        {"0a1b-2c3d.wav.1-2.tmp", true},
        {"0A1B-2C3D.wav.1-2.tmp", false},
        {"pending-update.json.9.tmp", true},
        {"zelmapp-1.2.3.installer.4-5.tmp", true},
        {"ZelmApp-1.2.3.installer.4-5.tmp", false},
        {"holiday.png.1-2.tmp", false},
        {"notes.txt", false},
        {"stats.json.tmp", false},
    };
    Folder f;
    const fs::path staging = f.marked_staging();
    for (const auto& e : entries) diag_testing::write_file(staging / e.name, "x");
    auto report = f.sweep();
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    std::size_t expected_removed = 0;
    for (const auto& e : entries) {
        EXPECT_EQ(fs::exists(staging / e.name), !e.removed) << e.name;
        // true adds 1, so the table itself yields the expected total of 5.
        expected_removed += e.removed;
    }
    EXPECT_EQ(report.removed, expected_removed);
    EXPECT_TRUE(fs::exists(staging / ".zelmapp-owned"));
}

TEST(StagingSweep, LeavesFoldersItCannotProveItsOwnAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(Folder&)> arrange;
        std::string line;
    } cases[] = {
        {"a marker written under another path",
         [](Folder& f) { diag_testing::write_file(f.dir / ".zelmapp-tmp" / ".zelmapp-owned", std::string(64, 'a')); },
         UNMARKED_LINE},
        {"no marker", [](Folder& f) { fs::create_directories(f.dir / ".zelmapp-tmp"); }, UNMARKED_LINE},
        {"a marker that cannot be read",
         [](Folder& f) {
             f.marked_staging();
             // Armed after marked_staging(), so that the failure is still waiting when the sweep
             // reads the marker.
             f.sim.files().fail_next(FileOp::ReadFile, platform::fs_code::ACCESS_DENIED, 1, ".zelmapp-owned");
         },
         ".zelmapp-tmp: ZelmApp could not check whether it created this folder, so it left everything in it alone "
         "\xE2\x80\x94 files it wrote there may still hold your text"},
        {"a link",
         [](Folder& f) {
             fs::create_directories(f.tmp / "elsewhere");
             diag_testing::write_file(f.tmp / "elsewhere" / "stats.json.1-2.tmp", "x");
             fs::create_directories(f.dir);
             fs::create_directory_symlink(f.tmp / "elsewhere", f.dir / ".zelmapp-tmp");
         },
         std::string(".zelmapp-tmp: ") + "refused: not the plain directory ZelmApp creates (a link or a file)"},
        {"a listing that fails",
         [](Folder& f) {
             f.marked_staging();
             f.sim.files().fail_next(FileOp::ListDir, platform::fs_code::ACCESS_DENIED);
         },
         ".zelmapp-tmp: cannot list the staging directory: list_dir failed: access is denied (simulated)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        c.arrange(f);
        // Plants a file that the sweep would delete if it trusted the folder. is_directory()
        // follows links, hence the second test: behind the link the arrange step has placed the
        // file already. write_file bypasses the simulator and so does not use up an armed failure.
        if (fs::is_directory(f.dir / ".zelmapp-tmp") && !fs::is_symlink(f.dir / ".zelmapp-tmp"))
            diag_testing::write_file(f.dir / ".zelmapp-tmp" / "stats.json.1-2.tmp", "x");
        auto report = f.sweep();
        EXPECT_EQ(report.failures, std::vector<std::string>{c.line});
        EXPECT_EQ(report.removed, 0u);
        // In the link case this path leads through the link, so it also shows that nothing in the
        // linked folder was deleted.
        EXPECT_TRUE(fs::exists(f.dir / ".zelmapp-tmp" / "stats.json.1-2.tmp"));
    }
    // A folder that does not exist is nothing to report, unlike one that cannot be checked.
    Folder none;
    auto empty = none.sweep();
    EXPECT_TRUE(empty.failures.empty());
    EXPECT_EQ(empty.removed, 0u);
}

TEST(StagingSweep, FoldersAndFailuresAreReportedByShownName) {
    Folder f;
    const fs::path staging = f.marked_staging();
    // Directories with perfect staged names: the name alone is not enough, and a directory is
    // never removed, even when empty.
    fs::create_directories(staging / "history.json.1-2.tmp");
    fs::create_directories(staging / "Secret Plan.md.3-4.tmp");
    diag_testing::write_file(staging / "stats.json.5-6.tmp", "x");
    f.sim.files().fail_next(FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, "stats.json.5-6.tmp");
    auto report = f.sweep();
    auto lines = report.failures;
    // Directory listings come in no fixed order, so the lines are sorted before comparing.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "a staging copy of note " + redact::tag("Secret Plan.md") + " in .zelmapp-tmp: " + NOT_REGULAR,
                         std::string("history.json.1-2.tmp: ") + NOT_REGULAR,
                         "stats.json.5-6.tmp: remove failed: access is denied (simulated)",
                     }));
    EXPECT_EQ(report.removed, 0u);
    EXPECT_TRUE(fs::is_directory(staging / "history.json.1-2.tmp"));
}

TEST(StagingSweep, OnlyOneFileName) {
    Folder f;
    const fs::path staging = f.marked_staging();
    diag_testing::write_file(staging / "history.json.1-2.tmp", "x");
    diag_testing::write_file(staging / "stats.json.1-3.tmp", "x");
    // The filter is the target's name, not the staged name: history.json.1-2.tmp matches through
    // its base history.json.
    auto report = f.sweep("history.json");
    EXPECT_EQ(report.removed, 1u);
    EXPECT_FALSE(fs::exists(staging / "history.json.1-2.tmp"));
    EXPECT_TRUE(fs::exists(staging / "stats.json.1-3.tmp"));
}

TEST(StagingSweep, NeverRemovesTheStagedFileOfAWriteStillInProgress) {
    Folder f;
    const fs::path staging = f.marked_staging();
    diag_testing::write_file(f.dir / "settings.json", "old");
    diag_testing::write_file(staging / "settings.json.1-1.tmp", "leftover of an earlier run");
    // Another program holds settings.json for a while: the write sits between
    // staging and rename, sleeping in its retry.
    f.sim.files().fail_for(FileOp::RenameOver, platform::fs_code::SHARING_VIOLATION, 100ms, "settings.json");
    platform::FsStatus written;
    std::thread writer([&] { written = lib::atomic_write(f.sim.files(), f.sim.clock(), f.dir / "settings.json", "new"); });
    ASSERT_TRUE(f.sim.clock().wait_for_sleepers(1));

    auto report = f.sweep();
    EXPECT_TRUE(report.failures.empty());
    // Both staged files have the base settings.json and lie in a marked folder, so by name alone
    // both would go. Deleting the live one would take away the source of the pending rename and
    // lose the write.
    EXPECT_EQ(report.removed, 1u) << "only the earlier run's leftover";
    auto names = diag_testing::names_in(staging);
    ASSERT_EQ(names.size(), 2u) << "the marker and the live staged file";
    EXPECT_TRUE(names[1].starts_with("settings.json.")) << names[1];

    f.sim.clock().advance(1s);
    writer.join();
    ASSERT_TRUE(written);
    EXPECT_EQ(diag_testing::read_file(f.dir / "settings.json"), "new");
    EXPECT_EQ(diag_testing::names_in(staging), std::vector<std::string>{".zelmapp-owned"});
    // Once the write has ended, its staged name must no longer count as in progress, or a later
    // leftover of that name would be spared.
    EXPECT_FALSE(lib::staging_in_progress(names[1]));
}

// Here both the bare settings.json.tmp and the numbered form count as leftovers, but only for
// ZelmApp's own data files. mine.tmp and the staged-looking note Idea.md.1-2.tmp stay in either
// case and are not even reported, since they could be the user's.
TEST(DataFolderSweep, LegacyLeftoversGoUnlessTheNotesFolderMayBeHere) {
    for (bool notes_may_be_here : {false, true}) {
        SCOPED_TRACE(notes_may_be_here);
        Folder f;
        for (const char* name : {"settings.json.tmp", "history.json.3-4.tmp", "settings.json", "mine.tmp",
                                 "Idea.md.1-2.tmp"})
            diag_testing::write_file(f.dir / name, "x");
        fs::create_directories(f.dir / "stats.json.tmp");
        auto report = lib::sweep_data_dir(f.sim.files(), f.dir, notes_may_be_here);
        auto lines = report.failures;
        std::sort(lines.begin(), lines.end());
        if (notes_may_be_here) {
            EXPECT_EQ(report.removed, 0u);
            // With the notes possibly here, the directory stats.json.tmp gets the same line as the
            // files: that reason comes before the look at what kind of entry it is.
            EXPECT_EQ(lines, (std::vector<std::string>{std::string("history.json.3-4.tmp: ") + NOTES_HERE,
                                                       std::string("settings.json.tmp: ") + NOTES_HERE,
                                                       std::string("stats.json.tmp: ") + NOTES_HERE}));
        } else {
            EXPECT_EQ(report.removed, 2u);
            EXPECT_EQ(lines, std::vector<std::string>{std::string("stats.json.tmp: ") + NOT_REGULAR});
        }
        EXPECT_EQ(fs::exists(f.dir / "settings.json.tmp"), notes_may_be_here);
        EXPECT_TRUE(fs::exists(f.dir / "settings.json"));
        EXPECT_TRUE(fs::exists(f.dir / "mine.tmp"));
        EXPECT_TRUE(fs::exists(f.dir / "Idea.md.1-2.tmp"));
    }
    Folder f;
    diag_testing::write_file(f.dir / "settings.json.tmp", "x");
    diag_testing::write_file(f.dir / "history.json.tmp", "x");
    // With the flag off, both files could go; the filter alone keeps settings.json.tmp.
    auto only = lib::sweep_data_dir(f.sim.files(), f.dir, false, "history.json");
    EXPECT_EQ(only.removed, 1u);
    EXPECT_TRUE(fs::exists(f.dir / "settings.json.tmp"));
    EXPECT_TRUE(lib::sweep_data_dir(f.sim.files(), f.tmp / "absent", false).failures.empty());
}

TEST(DiskLeftovers, EachSourceReplacesItsOwnLinesAndTheGenerationOnlyGrows) {
    DiskLeftovers leftovers;
    EXPECT_EQ(lib::disk_leftovers_json(lib::disk_leftovers_report(leftovers)),
              nlohmann::json::parse(R"({"generation":0,"warning":null})"));
    lib::record_disk_leftovers(leftovers, "startup sweep (notes vault)", {"a: one", "b: two"});
    lib::record_disk_leftovers(leftovers, "legacy cleanup (app data)", {"c: three"});
    lib::record_disk_leftovers(leftovers, "startup sweep (notes vault)", {"d: four"});
    auto report = lib::disk_leftovers_report(leftovers);
    // Three recordings give generation 3, although the third replaced the lines of the first. The
    // warning holds only the current lines: a and b are gone, d has taken their place.
    EXPECT_EQ(report.generation, 3u);
    EXPECT_EQ(report.warning, std::optional<std::string>("legacy cleanup (app data): c: three; "
                                                         "startup sweep (notes vault): d: four"));
    // An empty list clears the source's lines but still counts, so the generation reaches 5 while
    // the warning becomes none. Pages can thus tell a cleared warning from an old one.
    lib::record_disk_leftovers(leftovers, "legacy cleanup (app data)", {});
    lib::record_disk_leftovers(leftovers, "startup sweep (notes vault)", {});
    report = lib::disk_leftovers_report(leftovers);
    EXPECT_EQ(report.generation, 5u);
    EXPECT_EQ(report.warning, std::nullopt);

    lib::SweepReport sweep;
    sweep.removed = 2;
    // Joins the two messages into a single failure line, "updates: x; y".
    lib::push_failure_updates(sweep, {"x", "y"});
    diag_testing::LogRecorder log;
    // Does two jobs: it logs the removed count and each failure, and it records the failures under
    // the source name, which is why the warning below is set without a separate call.
    lib::log_lines(sweep, leftovers, "startup sweep (app data)");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "startup sweep (app data): removed 2 stale file(s)",
                                  "startup sweep (app data): file left on disk \xE2\x80\x94 updates: x; y",
                              }));
    EXPECT_EQ(lib::disk_leftovers_report(leftovers).warning,
              std::optional<std::string>("startup sweep (app data): updates: x; y"));
    EXPECT_EQ(lib::join_messages({}), "");
}

// Runs the startup sweep against a simulated app. The registry must hold DiskLeftovers before
// run(), since the results are read back through the app. The data folder is spelled out as the
// root plus APP_IDENTIFIER, so it has to match the path the sweep works out for itself.
struct StartupSweep {
    TempDir tmp;
    SimPlatform sim{tmp.path()};
    Registry registry;
    App app{sim.platform(), registry};
    fs::path data = tmp / std::string(APP_IDENTIFIER);
    int vault_loads = 0;

    StartupSweep() { registry.emplace<DiskLeftovers>(); }
    void run(const fs::path& notes) {
        // The vault loader is replaced by a counter; these tests check only whether it is called.
        lib::startup_sweep(app, notes, [this](App&, const fs::path&) { ++vault_loads; });
    }
    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (auto& e : sim.framework().events()) names.push_back(e.event);
        return names;
    }
    std::optional<std::string> warning() { return lib::disk_leftovers_report(app).warning; }
};

TEST(StartupSweep, SweepsNotesAndDataFoldersThenTellsThePages) {
    StartupSweep s;
    const fs::path notes = s.tmp / "notes";
    fs::create_directories(notes);
    auto staging = lib::atomic_write_staging_dir(s.sim.files(), notes);
    ASSERT_TRUE(staging);
    diag_testing::write_file(*staging / "Idea.md.1-2.tmp", "x");
    diag_testing::write_file(s.data / "settings.json.tmp", "x");
    diag_testing::write_file(s.data / "history.json.3-4.tmp", "x");
    s.run(notes);
    EXPECT_FALSE(fs::exists(*staging / "Idea.md.1-2.tmp"));
    EXPECT_FALSE(fs::exists(s.data / "settings.json.tmp"));
    EXPECT_FALSE(fs::exists(s.data / "history.json.3-4.tmp"));
    EXPECT_EQ(s.vault_loads, 1);
    EXPECT_EQ(s.warning(), std::nullopt);
    EXPECT_EQ(s.events(), (std::vector<std::string>{"zelmapp://vault-loaded", "zelmapp://staging-leftovers"}));
    // Two recordings, one for each folder, although neither had anything to report.
    EXPECT_EQ(lib::disk_leftovers_report(s.app).generation, 2u);
}

// When the sweep cannot show that the two folders differ, it deletes nothing in the data folder.
// The warning then has two parts: the file that was kept, and a last line with the reason for the
// whole folder.
TEST(StartupSweep, ANotesFolderThatMayBeTheDataFolderKeepsEverything) {
    struct Case {
        const char* name;
        bool same;  // else: the notes folder cannot be resolved
        std::string last_line;
    } cases[] = {
        {"the same folder", true,
         "legacy cleanup (app data): ZelmApp's data folder: your notes folder resolves to ZelmApp's own data folder, "
         "so files here cannot be told apart from yours \xE2\x80\x94 point Settings \xE2\x86\x92 Data & storage at a "
         "different folder and this clears"},
        {"cannot tell", false,
         "legacy cleanup (app data): ZelmApp's data folder: ZelmApp could not work out whether your notes folder is "
         "its own data folder \xE2\x80\x94 an unreachable drive or share will do this \xE2\x80\x94 so it left these "
         "files alone rather than risk deleting yours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupSweep s;
        diag_testing::write_file(s.data / "settings.json.tmp", "x");
        // A link whose target is gone stands for a share that cannot be reached.
        if (!c.same) fs::create_directory_symlink(s.tmp / "gone", s.tmp / "unreachable");
        s.run(c.same ? s.data : s.tmp / "unreachable");
        EXPECT_TRUE(fs::exists(s.data / "settings.json.tmp"));
        EXPECT_EQ(s.warning(), "legacy cleanup (app data): settings.json.tmp: " + std::string(NOTES_HERE) + "; " +
                                   c.last_line);
    }
}

TEST(StartupSweep, WithoutADataFolderItSaysSoAndLoadsNoVault) {
    StartupSweep s;
    s.sim.system().set_local_data_root(std::nullopt);
    s.run(s.tmp / "notes");
    EXPECT_EQ(s.vault_loads, 0);
    // The leftovers event is sent even so, because the pages have to learn of the warning;
    // vault-loaded is missing, as no vault was loaded.
    EXPECT_EQ(s.events(), std::vector<std::string>{"zelmapp://staging-leftovers"});
    EXPECT_EQ(s.warning(),
              std::optional<std::string>("legacy cleanup (app data): ZelmApp's data folder: ZelmApp could not work out "
                                         "where it stores your data, so it could not clean up files that may still "
                                         "hold your text"));
}

TEST(SameFolder, ComparesResolvedPaths) {
    TempDir tmp;
    fs::create_directories(tmp / "a" / "b");
    fs::create_directory_symlink(tmp / "a", tmp / "link");
    EXPECT_EQ(lib::same_folder(tmp / "a", tmp / "link"), lib::SameFolder::Yes);
    // As text the two paths differ. They match only after a/b/.. has been resolved to a, which is
    // why b must exist.
    EXPECT_EQ(lib::same_folder(tmp / "a" / "b" / "..", tmp / "a"), lib::SameFolder::Yes);
    EXPECT_EQ(lib::same_folder(tmp / "a", tmp / "a" / "b"), lib::SameFolder::No);
    // A folder that does not exist is not the other one; one that cannot be
    // examined (behind a link whose target is gone) cannot be told.
    EXPECT_EQ(lib::same_folder(tmp / "a", tmp / "missing"), lib::SameFolder::No);
    // CannotTell has to stay apart from No: on No the startup sweep may delete, on CannotTell it
    // keeps everything.
    fs::create_directory_symlink(tmp / "gone", tmp / "dangling");
    EXPECT_EQ(lib::same_folder(tmp / "a", tmp / "dangling"), lib::SameFolder::CannotTell);
}

}  // namespace
}  // namespace zelmapp
