/*
 * Checks that an atomic write either replaces its target whole or leaves the old content, in a
 * temporary folder reached through the simulated platform. Most tests build a Disk, arm failures
 * for chosen file operations, write, and then look at the target, the staging folder .zelmapp-tmp
 * beside it and the log. A write marks that folder, makes its copy there and renames the copy over
 * the target. Retries sleep on the simulated clock, so a test that expects them must advance it
 * from another thread.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/diag/support.h"
#include "platform/sim/platform.h"
#include "shell/safe_write.h"
#include "shell/log_names.h"
#include "shell/redact.h"

namespace zelmapp {
namespace {

using namespace std::chrono_literals;
using diag_testing::TempDir;
namespace fs = std::filesystem;
using platform::sim::FileOp;
using platform::sim::SimPlatform;
namespace code = platform::fs_code;

constexpr const char* LINK_OR_FILE = "refused: not the plain directory ZelmApp creates (a link or a file)";

// tmp has to stay the first member, because sim and dir are initialised from it. dir is only a
// path here; nothing creates it yet.
struct Disk {
    TempDir tmp;
    SimPlatform sim{tmp.path()};
    fs::path dir = tmp / "data";

    platform::FsStatus write(const fs::path& target, std::string_view bytes) {
        return lib::atomic_write(sim.files(), sim.clock(), target, bytes);
    }
    // Runs the write on its own thread and lets simulated time pass, so the
    // rename retry can sleep.
    platform::FsStatus write_over_time(const fs::path& target, std::string_view bytes, platform::Duration span) {
        platform::FsStatus result;
        std::thread writer([&] { result = write(target, bytes); });
        // The clock may move only once the writer is asleep, or the time would pass before any
        // sleep had begun. If no sleeper turns up within 2 s, the clock is left alone and join()
        // waits for the write to end by itself.
        if (sim.clock().wait_for_sleepers(1, 2s)) sim.clock().advance(span);
        writer.join();
        return result;
    }
    fs::path staging() const { return dir / ".zelmapp-tmp"; }
    // The marker text depends on the resolved path, so it is computed for each temporary folder.
    // canonical() throws if the staging folder does not exist yet.
    std::string marker_for_here() const { return lib::owned_marker_text(fs::canonical(staging())); }
};

TEST(SafeWrite, AFirstWriteCreatesTheMarkedStagingFolderAndLeavesOnlyTheMarker) {
    Disk d;
    fs::create_directories(d.dir);
    ASSERT_TRUE(d.write(d.dir / "stats.json", "{\"a\":1}"));
    EXPECT_EQ(diag_testing::read_file(d.dir / "stats.json"), "{\"a\":1}");
    EXPECT_EQ(diag_testing::names_in(d.staging()), std::vector<std::string>{".zelmapp-owned"});
    const std::string marker = diag_testing::read_file(d.staging() / ".zelmapp-owned");
    EXPECT_EQ(marker.size(), 64u);
    EXPECT_EQ(marker.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(marker, d.marker_for_here());
    auto check = lib::atomic_write_check_staging(d.sim.files(), d.dir);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->state, lib::StagingCheck::State::Marked);
    EXPECT_EQ(check->dir, fs::canonical(d.staging()));
    // The same again replaces the file; the staged copy was made inside the staging folder.
    ASSERT_TRUE(d.write(d.dir / "stats.json", "two"));
    EXPECT_EQ(diag_testing::read_file(d.dir / "stats.json"), "two");
    // The marker goes through WriteFile, so the CreateNewFile calls seen here are the staged
    // copies.
    for (const auto& call : d.sim.files().calls())
        if (call.op == FileOp::CreateNewFile) {
            EXPECT_EQ(call.path.parent_path(), fs::canonical(d.staging()));
        }
}

// Separates a marker that was read and does not match (Unmarked) from one that could not be judged
// (Unconfirmed). The sweep words its report differently for the two, so they must not be merged.
TEST(SafeWrite, MarkerStates) {
    struct Case {
        const char* name;
        std::function<void(Disk&)> arrange;
        lib::StagingCheck::State state;
    } cases[] = {
        {"no staging folder", [](Disk&) {}, lib::StagingCheck::State::Missing},
        {"marker with a trailing line break",
         [](Disk& d) { diag_testing::write_file(d.staging() / ".zelmapp-owned", d.marker_for_here() + "\n"); },
         lib::StagingCheck::State::Marked},
        {"no marker", [](Disk& d) { fs::create_directories(d.staging()); }, lib::StagingCheck::State::Unmarked},
        {"another folder's marker",
         [](Disk& d) { diag_testing::write_file(d.staging() / ".zelmapp-owned", std::string(64, 'a')); },
         lib::StagingCheck::State::Unmarked},
        {"a marker that is not text",
         [](Disk& d) { diag_testing::write_file(d.staging() / ".zelmapp-owned", "\xFF\xFE"); },
         lib::StagingCheck::State::Unconfirmed},
        {"an unreadable marker",
         [](Disk& d) {
             diag_testing::write_file(d.staging() / ".zelmapp-owned", d.marker_for_here());
             d.sim.files().fail_next(FileOp::ReadFile, code::ACCESS_DENIED, 1, ".zelmapp-owned");
         },
         lib::StagingCheck::State::Unconfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Disk d;
        fs::create_directories(d.dir);
        // The folder has to be there before arrange runs: marker_for_here() is evaluated as an
        // argument, before write_file can create the parent directory, and would throw.
        if (std::string_view(c.name) != "no staging folder") fs::create_directories(d.staging());
        c.arrange(d);
        auto check = lib::atomic_write_check_staging(d.sim.files(), d.dir);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->state, c.state);
    }
}

// A foreign marker does not block the write but must survive it byte for byte. Overwriting it
// would claim the folder, and a later sweep would then remove staged-looking files from it as
// ZelmApp's own.
TEST(SafeWrite, AnUnmarkedStagingFolderIsWrittenIntoButNotClaimed) {
    Disk d;
    diag_testing::write_file(d.staging() / ".zelmapp-owned", "someone else's\n");
    diag_testing::write_file(d.staging() / "keep.txt", "mine");
    ASSERT_TRUE(d.write(d.dir / "stats.json", "x"));
    EXPECT_EQ(diag_testing::read_file(d.staging() / ".zelmapp-owned"), "someone else's\n");
    EXPECT_EQ(diag_testing::names_in(d.staging()), (std::vector<std::string>{".zelmapp-owned", "keep.txt"}));
}

// The marker travels with the rename but was made from the old path. It is now compared with the
// text for moved/.zelmapp-tmp and no longer matches.
TEST(SafeWrite, AMovedFolderNoLongerMatchesItsMarkerButStillTakesWrites) {
    Disk d;
    ASSERT_TRUE(d.write(d.dir / "stats.json", "x"));
    const fs::path moved = d.tmp / "moved";
    fs::rename(d.dir, moved);
    auto check = lib::atomic_write_check_staging(d.sim.files(), moved);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->state, lib::StagingCheck::State::Unmarked);
    EXPECT_TRUE(d.write(moved / "stats.json", "y"));
    EXPECT_EQ(diag_testing::read_file(moved / "stats.json"), "y");
}

// The numbers are the Windows codes for access denied, sharing violation and lock violation, which
// can clear up by themselves. A write makes at most nine attempts: after eight failures the ninth
// succeeds, while with nine failures the ninth is the last and its error is returned. NOT_FOUND
// and DISK_FULL end the write after one attempt.
TEST(SafeWrite, TheRenameIsRetriedOn5And32And33ForAboutHalfASecond) {
    struct Case {
        int code;
        int failures;  // renames that fail before one succeeds (or all, when 9 or more)
        bool ok;
        std::size_t attempts;
    } cases[] = {
        {code::ACCESS_DENIED, 3, true, 4},
        {code::SHARING_VIOLATION, 8, true, 9},
        {code::LOCK_VIOLATION, 1, true, 2},
        {code::SHARING_VIOLATION, 9, false, 9},
        {code::LOCK_VIOLATION, 100, false, 9},
        {code::NOT_FOUND, 1, false, 1},
        {code::DISK_FULL, 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << ", " << c.failures << " failures");
        Disk d;
        diag_testing::write_file(d.dir / "settings.json", "old");
        d.sim.files().fail_next(FileOp::RenameOver, c.code, c.failures, "settings.json");
        // A case with one attempt never sleeps, so running it over time would only sit out the 2 s
        // wait for a sleeper. For the others, 1 s covers the 510 ms that all the retries take.
        auto result = c.attempts > 1 ? d.write_over_time(d.dir / "settings.json", "new", 1s)
                                     : d.write(d.dir / "settings.json", "new");
        EXPECT_EQ(d.sim.files().count(FileOp::RenameOver, "settings.json"), c.attempts);
        EXPECT_EQ(diag_testing::read_file(d.dir / "settings.json"), c.ok ? "new" : "old");
        if (!c.ok) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, c.code);
        }
        EXPECT_EQ(diag_testing::names_in(d.staging()), std::vector<std::string>{".zelmapp-owned"})
            << "the staged file is gone either way";
    }
}

TEST(SafeWrite, TheRetrySleepsExactly510Milliseconds) {
    // Nine attempts have eight waits between them, and the last attempt falls at 510 ms. A block
    // of 509 ms has ended by then and the write succeeds; one of 511 ms has not, and it fails. The
    // count of nine in the first case also shows that the eighth attempt still came too early.
    for (auto [blocked, ok] : {std::pair{509ms, true}, std::pair{511ms, false}}) {
        Disk d;
        diag_testing::write_file(d.dir / "history.json", "old");
        d.sim.files().fail_for(FileOp::RenameOver, code::SHARING_VIOLATION, blocked, "history.json");
        auto result = d.write_over_time(d.dir / "history.json", "new", 1s);
        EXPECT_EQ(result.has_value(), ok) << blocked.count();
        EXPECT_EQ(d.sim.files().count(FileOp::RenameOver, "history.json"), 9u);
    }
}

TEST(SafeWrite, ALinkOrAFileWhereTheStagingFolderShouldBeIsRefusedAndLeftAlone) {
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        Disk d;
        // The link points at a real, empty folder, so a write that followed it would leave its
        // marker there and the listing below would show it.
        const fs::path elsewhere = d.tmp / "elsewhere";
        fs::create_directories(elsewhere);
        fs::create_directories(d.dir);
        if (link)
            fs::create_directory_symlink(elsewhere, d.staging());
        else
            diag_testing::write_file(d.staging(), "not a folder");
        auto result = d.write(d.dir / "stats.json", "x");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().what, LINK_OR_FILE);
        EXPECT_EQ(result.error().code, lib::INVALID_INPUT);
        EXPECT_FALSE(fs::exists(d.dir / "stats.json"));
        EXPECT_TRUE(diag_testing::names_in(elsewhere).empty());
        EXPECT_EQ(link, fs::is_symlink(d.staging()));
    }
}

TEST(SafeWrite, RefusedTargetsAndFailedSteps) {
    Disk d;
    fs::create_directories(d.dir);
    auto no_parent = d.write("/", "x");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().what, "atomic_write: target has no parent directory");
    // std::filesystem gives ".." as the filename() of this path, so checking only for an empty
    // name would let it through.
    auto no_name = d.write(d.dir / "..", "x");
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().what, "atomic_write: target has no file name");

    d.sim.files().fail_next(FileOp::KindOf, code::ACCESS_DENIED, 1, ".zelmapp-tmp");
    auto unstattable = d.write(d.dir / "stats.json", "x");
    ASSERT_FALSE(unstattable);
    EXPECT_EQ(unstattable.error().code, code::ACCESS_DENIED);
    EXPECT_TRUE(unstattable.error().what.starts_with("cannot stat the staging directory: "));

    // Two lookups are made to miss: the first leads the write to create the folder, the second is
    // the check after creation. With a count of 1 the second would find the folder and the write
    // would go on.
    d.sim.files().fail_next(FileOp::KindOf, code::NOT_FOUND, 2, ".zelmapp-tmp");
    auto vanished = d.write(d.dir / "stats.json", "x");
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error().what, "atomic_write: staging directory vanished after creation");

    d.sim.files().fail_next(FileOp::CreateNewFile, code::DISK_FULL);
    auto full = d.write(d.dir / "stats.json", "x");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, code::DISK_FULL);
    EXPECT_FALSE(fs::exists(d.dir / "stats.json"));
    EXPECT_EQ(diag_testing::names_in(d.staging()), std::vector<std::string>{".zelmapp-owned"});
}

TEST(SafeWrite, AMarkerThatCannotBeWrittenOnlyWarns) {
    Disk d;
    diag_testing::LogRecorder log;
    d.sim.files().fail_next(FileOp::WriteFile, code::DISK_FULL, 1, ".zelmapp-owned");
    ASSERT_TRUE(d.write(d.dir / "stats.json", "x"));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0],
              "atomic_write: could not mark .zelmapp-tmp as ZelmApp's (write failed: there is not enough space on "
              "the disk (simulated)) \xE2\x80\x94 crash litter there will be reported rather than cleaned up");
    EXPECT_EQ(log.lines()[0].target, "zelmapp_lib");
    EXPECT_EQ(log.lines()[0].level, diag::Level::Warn);
}

TEST(SafeWrite, StagedNames) {
    const auto pid = std::to_string(::getpid());
    auto a = lib::atomic_write_temp_name("/x/stats.json");
    auto b = lib::atomic_write_temp_name("/y/stats.json");
    ASSERT_TRUE(a && b);
    const std::string prefix = "stats.json." + pid + "-";
    ASSERT_TRUE(a->starts_with(prefix) && a->ends_with(".tmp")) << *a;
    ASSERT_TRUE(b->starts_with(prefix)) << *b;
    auto counter = [&](const std::string& name) {
        // Cuts off the prefix and the four characters of .tmp. For stats.json.4242-17.tmp (22
        // characters) with the prefix stats.json.4242- (16), 22 - 16 - 4 leaves the two characters
        // 17.
        return std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4));
    };
    // The counter is shared between folders, so equal file names in two places still get different
    // staged names.
    EXPECT_EQ(counter(*b), counter(*a) + 1);
    EXPECT_EQ(lib::staged_file_base_name(*a), std::optional<std::string>("stats.json"));
    EXPECT_EQ(lib::atomic_write_temp_name("/x/"), std::nullopt);

    // A staged name is a non-empty base, then a dot and digits or digits-dash-digits, then a
    // lowercase .tmp. The null rows each break one of these rules. The sweep decides by this
    // answer, so a file that merely ends in .tmp must not match.
    struct Case {
        const char* name;
        const char* base;
    } cases[] = {
        {"stats.json.4242-17.tmp", "stats.json"},
        {"stats.json.7.tmp", "stats.json"},
        {"Idea.MD.5-6.tmp", "Idea.MD"},
        {"a.1.tmp", "a"},
        {"settings.json.tmp", nullptr},
        {".4242-17.tmp", nullptr},
        {"stats.json.-17.tmp", nullptr},
        {"stats.json.42-.tmp", nullptr},
        {"stats.json.4a-1.tmp", nullptr},
        {"stats.json.1-2-3.tmp", nullptr},
        {"stats.json.4242-17.TMP", nullptr},
        {"stats.json.4242-17", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib::staged_file_base_name(c.name),
                  c.base ? std::optional<std::string>(c.base) : std::optional<std::string>())
            << c.name;

    // Messages use this form. ZelmApp's own file names appear as they are, but a note's title is
    // the user's text, so a tag stands in for it, also when the name is not valid UTF-8.
    EXPECT_EQ(lib::staged_shown_name("history.json.1-2.tmp"), "history.json.1-2.tmp");
    EXPECT_EQ(lib::staged_shown_name("My Secret Plan.md.1-2.tmp"),
              "a staging copy of note " + redact::tag("My Secret Plan.md") + " in .zelmapp-tmp");
    EXPECT_EQ(lib::staged_shown_name("bad\xFF.md.1-2.tmp"), "a staging copy of note " + redact::tag("") +
                                                               " in .zelmapp-tmp");
}

TEST(SafeWrite, AStaleStagedFileOfTheSameNameIsReplaced) {
    Disk d;
    ASSERT_TRUE(d.write(d.dir / "stats.json", "first"));
    // The next write takes the counter value after this one.
    auto taken = lib::atomic_write_temp_name(d.dir / "stats.json");
    ASSERT_TRUE(taken);
    const std::string prefix = "stats.json." + std::to_string(::getpid()) + "-";
    // stoull stops at the dot, so 17.tmp gives 17 and the stale file gets 18, the number the next
    // write takes. If that were off, the stale file would remain and the last check would fail.
    const auto next = std::stoull(taken->substr(prefix.size())) + 1;
    diag_testing::write_file(d.staging() / (prefix + std::to_string(next) + ".tmp"), "stale");
    ASSERT_TRUE(d.write(d.dir / "stats.json", "second"));
    EXPECT_EQ(diag_testing::read_file(d.dir / "stats.json"), "second");
    EXPECT_EQ(diag_testing::names_in(d.staging()), std::vector<std::string>{".zelmapp-owned"});
}

TEST(SafeWrite, AStagedFileThatCannotBeRemovedIsReportedByItsShownName) {
    struct Case {
        const char* target;
        bool note;
    } cases[] = {{"Secret Plan.md", true}, {"history.json", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Disk d;
        diag_testing::LogRecorder log;
        // OTHER is not retried. A retried code would put this thread to sleep with nobody left to
        // advance the clock.
        d.sim.files().fail_next(FileOp::RenameOver, code::OTHER, 1, c.target);
        d.sim.files().fail_next(FileOp::RemoveFile, code::ACCESS_DENIED);
        ASSERT_FALSE(d.write(d.dir / c.target, "words"));
        auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1u);
        // The names are sorted and a dot comes before letters, so names[0] is the marker and
        // names[1] the staged file.
        const auto names = diag_testing::names_in(d.staging());
        ASSERT_EQ(names.size(), 2u) << "the staged file is left for the sweeps";
        const std::string shown =
            c.note ? "a staging copy of note " + redact::tag(c.target) + " in .zelmapp-tmp" : names[1];
        EXPECT_EQ(messages[0], "atomic_write: " + shown +
                                   " failed (rename failed: the operation failed (simulated)) and its staging file "
                                   "could not be removed (remove failed: access is denied (simulated)) \xE2\x80\x94 "
                                   "it may hold your text until the next sweep collects it");
        EXPECT_EQ(messages[0].find("Secret"), std::string::npos);
        EXPECT_EQ(diag::redact_reason(messages[0]), std::nullopt);
    }
}

}  // namespace
}  // namespace zelmapp

namespace zelmapp {
namespace {

// The guarded write takes what its caller last saw of the target, or none if there was no file,
// and refuses when the target no longer agrees. Success returns the new state, so a chain of own
// writes hands each result to the next call.
TEST(SafeWrite, TheGuardedFormReplacesOnlyTheFileItRead) {
    Disk d;
    const fs::path target = d.dir / "settings.json";
    auto& files = d.sim.files();

    // No file when it was read, none now: written.
    auto first = lib::atomic_write_guarded(files, d.sim.clock(), target, "one", std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    // Unchanged since our own write: written again.
    auto second = lib::atomic_write_guarded(files, d.sim.clock(), target, "two", **first);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(diag_testing::read_file(target), "two");

    // Someone else replaced it meanwhile: refused, their file kept.
    diag_testing::write_file(d.dir / "theirs", "theirs, longer");
    fs::rename(d.dir / "theirs", target);
    auto refused = lib::atomic_write_guarded(files, d.sim.clock(), target, "three", **second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, lib::TARGET_CHANGED);
    EXPECT_EQ(diag_testing::read_file(target), "theirs, longer");
    // A file that appeared after a read that found none is a change too.
    auto appeared = lib::atomic_write_guarded(files, d.sim.clock(), target, "four", std::nullopt);
    ASSERT_FALSE(appeared);
    EXPECT_EQ(appeared.error().code, lib::TARGET_CHANGED);
    EXPECT_EQ(diag_testing::names_in(d.staging()), std::vector<std::string>{".zelmapp-owned"});
}

}  // namespace
}  // namespace zelmapp
