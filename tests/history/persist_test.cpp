// Keeping History in history.json: the start-up load, the held unreadable
// file, deleting while saving is off, the saver thread and failed saves.
#include <chrono>
#include <thread>

#include "history/store.h"
#include "history/views.h"
#include "support.h"

namespace zelmapp::history {
namespace {

using platform::sim::FileOp;
using testing::eventually;
using testing::row;
using testing::TestApp;

// Valid history, so the tests that start with saving off show a readable file being removed, not a
// damaged one.
const std::string ONE_ROW = R"([{"type": "transcription", "text": "kept", "timestamp_ms": 5}])";

// The value is copied under the mutex that guards it; an empty result means that no save failure
// stands.
std::optional<std::string> last_failure(App& app) {
    auto& d = app.get<HistoryOnDisk>();
    std::lock_guard lock(d.mu);
    return d.last_save_failure;
}

// The default limit is 200 rows and the oldest go first: of the texts 0 to 299, the first 100 are
// dropped, leaving "100" at the front and "299" at the back.
TEST(HistoryPersist, LoadsAtStartAndTrimsToTheLimit) {
    TestApp t;
    std::string file = "[";
    for (int i = 0; i < 300; ++i)
        file += (i ? "," : "") + std::string(R"({"type":"transcription","text":")") + std::to_string(i) +
                R"(","timestamp_ms":)" + std::to_string(i) + "}";
    t.write_history(file + "]");
    start(t.app());
    auto rows = snapshot_entries(t.history());
    // Stops the test before front and back are called on a list that may be empty.
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.front().text, "100");
    EXPECT_EQ(rows.back().text, "299");
}

TEST(HistoryPersist, UnreadableFileIsHeldThroughDictationsAndExit) {
    TestApp t;
    testing::LogRecorder log;
    // Cut off after the first member, so it cannot be parsed, yet it holds text a user might want
    // back. It must come through two new rows, the saver's stop and the exit save byte for byte.
    const std::string damaged = "[{\"type\": \"transcription\",";
    t.write_history(damaged);
    start(t.app());
    EXPECT_TRUE(t.app().get<HistoryUnreadable>().unreadable.load());
    file_row(t.app(), row("one"));
    file_row(t.app(), row("two"));
    // Stopping the saver first leaves the save below as the last attempt, as at exit.
    stop_saver(t.app());
    EXPECT_FALSE(save(t.app()));  // the exit save
    EXPECT_EQ(t.read_history(), damaged);
    // The hold concerns the file alone: new rows are still kept in memory.
    EXPECT_EQ(t.history().rows.size(), 2u);
    // At least one, not an exact number, because the saver may answer both rows with a single
    // attempt.
    EXPECT_GE(log.count_containing("history: write history.json failed: history.json: ZelmApp could not read"), 1u);
    EXPECT_EQ(last_failure(t.app()), std::nullopt) << "the held file has its own sentence";
}

TEST(HistoryPersist, TurningSavingOffWithTheHeldFileDeletesItAndEndsTheHold) {
    TestApp t;
    testing::LogRecorder log;
    t.write_history("not json");
    start(t.app());
    // Saving is switched off before the deletion, the order the test's name describes.
    t.app().get<PersistHistory>().enabled.store(false);
    EXPECT_EQ(delete_saved_file(t.app()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(t.history_file()));
    EXPECT_FALSE(t.app().get<HistoryUnreadable>().unreadable.load());
    EXPECT_TRUE(log.has(diag::Level::Info, "history: the unreadable file is gone, so persistence is usable again"));

    // Filed while saving is off, the row lives in memory; once saving is back on, the explicit
    // save below has to write it, which also proves that the hold has ended.
    file_row(t.app(), row("fresh"));
    t.app().get<PersistHistory>().enabled.store(true);
    stop_saver(t.app());
    EXPECT_TRUE(save(t.app()));
    EXPECT_NE(t.read_history().find("fresh"), std::string::npos);
}

// With saving off, the start both removes the file and leaves its row out of memory, and a row
// filed afterwards must not bring the file back.
TEST(HistoryPersist, StartingWithSavingOffDeletesTheFile) {
    TestApp t(/*persist=*/false);
    t.write_history(ONE_ROW);
    start(t.app());
    EXPECT_FALSE(std::filesystem::exists(t.history_file()));
    EXPECT_TRUE(t.history().rows.empty());
    file_row(t.app(), row("x"));
    stop_saver(t.app());
    EXPECT_FALSE(std::filesystem::exists(t.history_file()));
}

TEST(HistoryPersist, AFailedDeletionIsKeptForThePages) {
    TestApp t(/*persist=*/false);
    testing::LogRecorder log;
    t.write_history(ONE_ROW);
    // The refused removal leaves the file in place, and the warning for the pages must name it
    // without the folder it is in.
    t.sim.files().fail_next(FileOp::RemoveFile, platform::fs_code::SHARING_VIOLATION, 1, "history.json");
    start(t.app());
    auto& d = t.app().get<HistoryOnDisk>();
    ASSERT_TRUE(d.warning);
    // A search from the end limited to position 0 is a prefix test: it finds the text there or not
    // at all.
    EXPECT_EQ(d.warning->rfind("history.json: ", 0), 0u);
    EXPECT_EQ(d.warning->find(t.data_dir().string()), std::string::npos);
    EXPECT_EQ(log.count_containing("history: leftover history file could not be removed: history.json: "), 1u);
    EXPECT_TRUE(std::filesystem::exists(t.history_file()));
}

TEST(HistoryPersist, TwoRowsDuringASaveCostExactlyOneMoreSave) {
    TestApp t;
    start(t.app());
    // The channel is what file_row and the saver share; its pending flag shows whether a request
    // is still waiting to be taken.
    auto channel = t.app().get<HistorySaver>().sender;
    ASSERT_TRUE(channel);
    // Cleared after the start, so the renames counted at the end come from the rows below.
    t.sim.files().clear_calls();
    {
        std::unique_lock hold(SAVE_LOCK);  // the first save waits here, its request taken
        file_row(t.app(), row("one"));
        // Waits until the saver has taken the first request and is headed for the held lock.
        // Without this, "two" could join the request for "one", and a single save would cover them
        // all.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(channel->mu);
            return !channel->pending;
        }));
        // Both rows find the saver busy and share one pending request, which makes two saves for
        // three rows.
        file_row(t.app(), row("two"));
        file_row(t.app(), row("three"));
    }
    // The lock is released by now, otherwise no save could finish. This waits for at least two
    // renames; the exact count is taken after the saver has stopped, so a third would show.
    ASSERT_TRUE(eventually([&] { return t.sim.files().count(FileOp::RenameOver, "history.json") >= 2; }));
    stop_saver(t.app());
    EXPECT_EQ(t.sim.files().count(FileOp::RenameOver, "history.json"), 2u);
    auto text = t.read_history();
    EXPECT_NE(text.find("three"), std::string::npos);
    EXPECT_NE(text.find("two"), std::string::npos);
}

TEST(HistoryPersist, WithoutASaverTheRowIsSavedBeforeThePagesAreTold) {
    TestApp t;
    testing::LogRecorder log;
    // Has to come before start, which is where the thread is spawned.
    t.sim.threads().refuse("history-saver");
    start(t.app());
    EXPECT_EQ(log.count_containing("history: saver thread failed to spawn ("), 1u);
    file_row(t.app(), row("in place"));
    // The file is read without waiting: with no saver, file_row does the save itself before it
    // returns.
    EXPECT_NE(t.read_history().find("in place"), std::string::npos);
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://history-changed").size(), 1u);
}

TEST(HistoryPersist, ALastSaveFailureIsKeptUntilAGoodSave) {
    TestApp t;
    testing::LogRecorder log;
    t.sim.files().fail_next(FileOp::CreateDirs, platform::fs_code::ACCESS_DENIED);
    // The row goes straight into the store and start is not called, so the saves counted here are
    // the two made by the test.
    push(t.history(), row("a"));
    EXPECT_FALSE(save(t.app()));
    EXPECT_EQ(last_failure(t.app()), std::string(SAVE_FAILED));
    EXPECT_EQ(log.count_containing("history: write history.json failed: "), 1u);
    EXPECT_EQ(log.count_containing(t.data_dir().string()), 0u);
    EXPECT_TRUE(save(t.app()));
    EXPECT_EQ(last_failure(t.app()), std::nullopt);
}

// A save that starts failing, and one that works again, are news to the pages
// (they say where the text is kept); a second failure in a row is not.
TEST(HistoryPersist, ThePagesHearWhenSavesStartAndStopFailing) {
    TestApp t;
    testing::LogRecorder log;
    // Gives the running total of events, so each step compares it with the value taken just before
    // its save.
    const auto told = [&] { return t.sim.framework().events_named("zelmapp://history-changed").size(); };
    struct Step {
        const char* what;
        bool fails;
        std::size_t news;
    };
    // News comes when the result changes. The first good save is no change, the first failure and
    // the recovery are, and repeats of either stay silent.
    const Step steps[] = {
        {"a good save", false, 0}, {"the first failure", true, 1}, {"a second failure", true, 0},
        {"a good save again", false, 1}, {"another good save", false, 0},
    };
    t.app().get<PersistHistory>().enabled.store(true);
    push(t.history(), row("a"));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.fails) t.sim.files().fail_next(FileOp::CreateDirs, platform::fs_code::DISK_FULL);
        const std::size_t before = told();
        EXPECT_EQ(save(t.app()), !step.fails);
        EXPECT_EQ(told() - before, step.news);
        // The warning follows the current state, not the event: it still stands after the second
        // failure, which sent no news.
        EXPECT_EQ(disk_warning(t.app()), step.fails ? std::optional(std::string(SAVE_FAILED)) : std::nullopt);
    }
}

TEST(HistoryPersist, SyncedWriteFlushesAndPublishesEvenWhenTheFlushFails) {
    TestApp t;
    testing::LogRecorder log;
    push(t.history(), row("a"));
    // write_file is called directly here, without save, so the test makes the folder itself.
    std::filesystem::create_directories(t.data_dir());
    ASSERT_TRUE(write_file(t.app(), t.history_file(), t.history(), WriteMode::Synced));
    EXPECT_EQ(t.sim.files().count(FileOp::SyncFile), 1u);
    t.sim.files().fail_next(FileOp::SyncFile, platform::fs_code::OTHER);
    // Emptying the history makes the second write differ from the first, so finding "[]" proves
    // that the new contents were published although the flush failed.
    clear(t.history());
    ASSERT_TRUE(write_file(t.app(), t.history_file(), t.history(), WriteMode::Synced));
    EXPECT_EQ(t.read_history(), "[]");
    EXPECT_EQ(log.count_containing("atomic_write: the staging file could not be synced ("), 1u);
}

TEST(HistoryPersist, AnEmptyValidFileIsNotRewrittenAtStart) {
    TestApp t;
    t.write_history("[]");
    // Cleared after the test's own write and before the start, so any rename counted is the
    // program's.
    t.sim.files().clear_calls();
    start(t.app());
    stop_saver(t.app());
    EXPECT_EQ(t.sim.files().count(FileOp::RenameOver), 0u);
    EXPECT_TRUE(t.history().rows.empty());
}

}  // namespace
}  // namespace zelmapp::history
