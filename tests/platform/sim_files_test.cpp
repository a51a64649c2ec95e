/*
 * Tests SimFiles, which performs real file operations but can make chosen calls fail and records
 * what was called. A fault is armed with an operation, a code and a path filter, and lasts for a
 * number of calls or a span of simulated time. The fixture shares one temporary folder, SimClock
 * and SimFiles, and the parameterised fixtures build on it. Recorded calls carry their code and
 * whether the failure was injected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sim/clock.h"
#include "platform/sim/files.h"
#include "platform/support.h"

namespace zelmapp::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class SimFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.write_file(dir / "settings.json.tmp", "{}", false));
        ASSERT_TRUE(files.write_file(dir / "other.tmp", "x", false));
        // The two writes above are recorded as well; clearing them lets the tests count from zero.
        files.clear_calls();
    }
    FsStatus move_settings() { return files.rename_over(dir / "settings.json.tmp", dir / "settings.json"); }

    TempDir dir;
    SimClock clock;
    // Built from clock, so it has to be declared after it: members are constructed in declaration
    // order and destroyed in reverse.
    SimFiles files{clock};
};

TEST_F(SimFilesTest, RenameFailsForTheNextNCallsOnTheMatchingPathOnly) {
    // The filter matches on the rename's target here, since the source is settings.json.tmp. The
    // rename of other.tmp neither fails nor uses up one of the two failures.
    files.fail_next(FileOp::RenameOver, fs_code::SHARING_VIOLATION, 2, "settings.json");

    ASSERT_TRUE(files.rename_over(dir / "other.tmp", dir / "other"));  // not matched
    for (int i = 0; i < 2; ++i) {
        auto r = move_settings();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, fs_code::SHARING_VIOLATION);
        EXPECT_TRUE(r.error().retryable_by_rename_rule());
        EXPECT_EQ(r.error().what.find(dir.path().string()), std::string::npos);
    }
    ASSERT_TRUE(move_settings());
    // Copied before the read below, so it holds four renames: the unmatched one, two injected
    // failures and the final success.
    auto calls = files.calls();
    EXPECT_EQ(files.read_file(dir / "settings.json").value_or(""), "{}");

    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls[0].injected);
    EXPECT_TRUE(calls[1].injected);
    EXPECT_TRUE(calls[2].injected);
    EXPECT_EQ(calls[3].code, 0);
    EXPECT_EQ(files.count(FileOp::RenameOver, "settings.json"), 3u);
}

// The rename rule: retry a blocked rename every 50 ms for up to 500 ms.
FsStatus rename_with_retry(SimFiles& files, SimClock& clock, const std::filesystem::path& from,
                           const std::filesystem::path& to) {
    const MonoTime give_up = clock.now() + 500ms;
    for (;;) {
        auto r = files.rename_over(from, to);
        // The time is tested after the attempt, so a last try still happens at the limit. With 50
        // ms sleeps from 0 to 500 ms that makes at most eleven tries. An error that is not
        // retryable returns at once.
        if (r || !r.error().retryable_by_rename_rule() || clock.now() >= give_up) return r;
        clock.sleep_for(50ms);
    }
}

// blocked_for is simulated time: 100 ms ends well within the 500 ms of retries, 600 ms outlasts
// them.
struct BlockedCase {
    Duration blocked_for;
    bool succeeds;
};

class SimFilesBlockedRename : public SimFilesTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(SimFilesBlockedRename, FailsUntilTheSimulatedClockPassesTheDuration) {
    files.fail_for(FileOp::RenameOver, fs_code::SHARING_VIOLATION, GetParam().blocked_for, "settings.json");
    std::atomic<bool> done{false};
    FsStatus result;
    std::thread saver([&] {
        result = rename_with_retry(files, clock, dir / "settings.json.tmp", dir / "settings.json");
        done = true;
    });
    while (!done) {
        // Time moves on only when the saver is asleep on the clock. The 20 ms timeout is real time
        // and lets the loop look at done again after the saver has finished and will not sleep any
        // more.
        if (clock.wait_for_sleepers(1, 20ms)) clock.advance(50ms);
    }
    // result is a plain variable written by the saver, so it is read after the join.
    saver.join();
    EXPECT_EQ(result.has_value(), GetParam().succeeds);
    if (!GetParam().succeeds) {
        EXPECT_EQ(result.error().code, fs_code::SHARING_VIOLATION);
    }
    EXPECT_EQ(files.kind_of(dir / "settings.json").value(),
              GetParam().succeeds ? EntryKind::File : EntryKind::Missing);
}

INSTANTIATE_TEST_SUITE_P(Durations, SimFilesBlockedRename,
                         ::testing::Values(BlockedCase{100ms, true}, BlockedCase{600ms, false}));

struct FilterCase {
    std::string filter;
    bool fires;
};

class SimFilesFilter : public SimFilesTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(SimFilesFilter, PathFilterMatchesExactPathOrFileName) {
    std::string filter = GetParam().filter;
    // The folder's name is not known until the test runs, so the rows write DIR/ for it. substr(4)
    // drops those four characters: "DIR/history.json" becomes history.json inside the temporary
    // folder.
    if (filter.starts_with("DIR/")) filter = (dir.path() / filter.substr(4)).string();
    files.fail_next(FileOp::WriteFile, fs_code::DISK_FULL, 1, filter);
    auto r = files.write_file(dir / "history.json", "[]", true);
    EXPECT_EQ(!r.has_value(), GetParam().fires);
    if (!r) {
        EXPECT_EQ(r.error().code, fs_code::DISK_FULL);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, SimFilesFilter,
                         ::testing::Values(FilterCase{"", true}, FilterCase{"history.json", true},
                                           FilterCase{"DIR/history.json", true}, FilterCase{"settings.json", false},
                                           FilterCase{"DIR/other/history.json", false},
                                           FilterCase{"DIR/./history.json", true}));

TEST_F(SimFilesTest, RealFailuresPassThroughAndAreRecorded) {
    auto r = files.read_file(dir / "missing.json");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, fs_code::NOT_FOUND);
    auto calls = files.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, fs_code::NOT_FOUND);
    EXPECT_FALSE(calls[0].injected);
}

TEST_F(SimFilesTest, WriterCallsAreFaultedAndRecordedOnTheFilesPath) {
    // Both faults are armed before the writer exists. They reach it through the path it was
    // created with.
    files.fail_next(FileOp::AppendFile, fs_code::DISK_FULL, 1, "a.part");
    files.fail_next(FileOp::SyncFile, fs_code::ACCESS_DENIED, 1, "a.part");
    auto writer = files.create_new_writer(dir / "a.part");
    ASSERT_TRUE(writer);
    auto full = (*writer)->append("abc");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, fs_code::DISK_FULL);
    // The single append fault is spent, so this piece goes through. "abc" left nothing behind, and
    // the file ends up holding just "def".
    ASSERT_TRUE((*writer)->append("def"));
    EXPECT_EQ((*writer)->flush().error().code, fs_code::ACCESS_DENIED);
    ASSERT_TRUE((*writer)->close());
    EXPECT_EQ(files.read_file(dir / "a.part").value_or(""), "def");
    EXPECT_EQ(files.count(FileOp::CreateNewFile, "a.part"), 1u);
    // Failed calls count too: one refused append and one that worked. The flush is recorded as
    // SyncFile.
    EXPECT_EQ(files.count(FileOp::AppendFile, "a.part"), 2u);
    EXPECT_EQ(files.count(FileOp::SyncFile, "a.part"), 1u);
    files.fail_next(FileOp::CreateNewFile, fs_code::ACCESS_DENIED, 1, "b.part");
    EXPECT_EQ(files.create_new_writer(dir / "b.part").error().code, fs_code::ACCESS_DENIED);
    // A fault on creation acts before the disk is touched, or is undone: no file remains.
    EXPECT_EQ(files.kind_of(dir / "b.part").value(), EntryKind::Missing);
}

TEST_F(SimFilesTest, AFileGrowingBeforeABoundedReadIsCutAtTheLimit) {
    files.change_while_reading("other.tmp", "yz");
    // The file holds "x" and grows by "yz" as the read begins, so a limit of 2 gives "xy". The
    // next read finds "xyz", which shows that the change was applied once.
    EXPECT_EQ(files.read_file_at_most(dir / "other.tmp", 2).value_or(""), "xy");
    EXPECT_EQ(files.read_file(dir / "other.tmp").value_or(""), "xyz");
}

}  // namespace
}  // namespace zelmapp::platform::sim
