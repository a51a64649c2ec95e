// The history commands through the dispatcher: the views, the size and the
// switches, renaming, deleting one row and Clear all, with their replies.
#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "history/recordings.h"
#include "history/store.h"
#include "history/views.h"
#include "shell/dispatch.h"
#include "shell/reply_log.h"
#include "shell/tasks.h"
#include "support.h"

namespace zelmapp::history {
namespace {

using nlohmann::json;
using platform::Reply;
using platform::sim::FileOp;
using testing::row;

// Sends history commands through the real dispatcher and checks each reply together with what it
// left in memory, on disk and in the event list. The fixture joins a simulated app to a task
// runtime; a helper dispatches a command, waits for its reply and parses it. Tests put rows
// straight into the history or files into the data folder, then let commands act on them. Many run
// several commands in a row, where a later one, often the disk warning, shows the state an earlier
// one left.
class HistoryCommands : public ::testing::Test {
protected:
    // Set before any command is sent, since the app gets its task runtime through this pointer.
    void SetUp() override { t.app().tasks = &runtime; }
    void TearDown() override { runtime.shutdown(); }

    // Dispatches one command and blocks until its reply arrives, so it does not suit a command
    // whose answer needs the test to move the simulated clock.
    Reply send(std::string name, json payload = json::object(), std::string window = "main") {
        auto log = std::make_shared<testing_support::ReplyLog>();
        // Holds the log until the test ends, beyond this call, so a late reply can still be
        // recorded.
        keep.push_back(log);
        platform::CommandCall call{std::move(name), std::move(payload), std::move(window), log->responder()};
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void.
        EXPECT_TRUE(lib::dispatch_command(t.app(), std::move(call)));
        EXPECT_TRUE(log->wait_for(1));
        auto replies = log->replies();
        // Stands in when nothing came, as front() on an empty list is undefined; the caller then
        // sees a rejection.
        return replies.empty() ? Reply{Reply::Kind::Rejection, "\"no reply\"", {}} : replies.front();
    }
    // Fails the test on a rejection and returns null then, so a null result alone does not prove
    // success; the recorded failure does.
    json ok(std::string name, json payload = json::object()) {
        Reply r = send(name, std::move(payload));
        EXPECT_EQ(r.kind, Reply::Kind::Success) << name << " " << r.json;
        return r.kind == Reply::Kind::Success ? json::parse(r.json) : json();
    }

    testing::TestApp t;
    std::vector<std::shared_ptr<testing_support::ReplyLog>> keep;
    // Declared after the app because it is built from the app's simulated threads. Members are
    // destroyed in reverse order, so it also goes before them.
    tasks::Runtime runtime{t.sim.threads()};
};

// The list carries only what it needs: fixes with a count above zero, and a severity for the error
// row alone. Heard words come from their own command, which skips rows without any and rejects the
// pill window.
TEST_F(HistoryCommands, ViewsLeaveOutTheProvenanceAndTheHeardWords) {
    HistoryEntry r = row("typed");
    r.fixes.tidied = 1;
    r.provenance = Provenance{};
    r.heard_text = "um typed";
    HistoryEntry e = row("failed");
    e.type = EntryKind::Error;
    push(t.history(), r);
    push(t.history(), e);

    json views = ok("get_history");
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]["id"], "id-typed");
    EXPECT_EQ(views[0]["fixes"], json({{"tidied", 1}}));
    for (auto key : {"provenance", "heard_text", "heard_fillers", "severity"}) EXPECT_FALSE(views[0].contains(key));
    EXPECT_EQ(views[1]["severity"], "problem");

    json heard = ok("get_history_heard");
    EXPECT_EQ(heard, json::parse(R"([{"id": "id-typed", "heard": "um typed"}])"));
    EXPECT_EQ(send("get_history_heard", json::object(), "pill").kind, Reply::Kind::Rejection);
}

// Sizes below five are raised to five, and the reply tells the size in force.
TEST_F(HistoryCommands, SetHistorySize) {
    EXPECT_EQ(ok("set_history_size", {{"size", 0}}), 5);
    EXPECT_EQ(ok("set_history_size", {{"size", 3}}), 5);
    EXPECT_EQ(ok("set_history_size", {{"size", 7}}), 7);
    // This is 2 to the power 32, one more than 32 bits hold. Cut to 32 bits it would become 0 and
    // pass as a small size; it has to be rejected, leaving the limit at 7.
    EXPECT_EQ(send("set_history_size", {{"size", 4294967296ull}}).kind, Reply::Kind::Rejection);
    EXPECT_EQ(t.history().limit, 7u);
    EXPECT_GE(t.sim.framework().events_named("zelmapp://history-changed").size(), 3u);
}

// Of 500 rows held without a limit, 200 stay when the limit returns. The 300 evictions send a
// single event, and the saved file must hold the newest row, 499.
TEST_F(HistoryCommands, TurningNoLimitOffEvictsAtOnceWithOneEventAndASave) {
    set_unlimited(t.history(), true);
    for (int i = 0; i < 500; ++i) push(t.history(), row(std::to_string(i)));
    // Drops events from the setup so that the count below belongs to the command alone.
    t.sim.framework().clear_events();
    EXPECT_EQ(ok("set_history_unlimited", {{"unlimited", false}}), json());
    EXPECT_EQ(t.history().rows.size(), 200u);
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://history-changed").size(), 1u);
    EXPECT_NE(t.read_history().find("\"499\""), std::string::npos);
}

// A name is trimmed before it is kept, and one made only of spaces removes the name, so the reply
// has no name field. Error rows cannot be named and answer like an unknown id.
TEST_F(HistoryCommands, RenameReplies) {
    push(t.history(), row("t"));
    HistoryEntry e = row("e");
    e.type = EntryKind::Error;
    push(t.history(), e);
    EXPECT_EQ(ok("set_history_entry_name", {{"id", "id-t"}, {"name", " Trip "}}), json({{"found", true}, {"name", "Trip"}}));
    EXPECT_NE(t.read_history().find("Trip"), std::string::npos);
    EXPECT_EQ(ok("set_history_entry_name", {{"id", "id-t"}, {"name", "   "}}), json({{"found", true}}));
    EXPECT_EQ(ok("set_history_entry_name", {{"id", "id-e"}, {"name", "x"}}), json({{"found", false}}));
    EXPECT_EQ(ok("set_history_entry_name", {{"id", "gone"}, {"name", "x"}}), json({{"found", false}}));

    // One failed folder creation is enough to make the next save fail.
    t.sim.files().fail_next(FileOp::CreateDirs, platform::fs_code::ACCESS_DENIED);
    // The new name is still held in memory, so the reply has to say that it will not outlast a
    // restart.
    json held = ok("set_history_entry_name", {{"id", "id-t"}, {"name", "Again"}});
    EXPECT_EQ(held["not_saved"], "ZelmApp couldn't save that name to disk, so it will be gone when ZelmApp restarts.");
    // The failed save is what the disk warning answers until a good save.
    EXPECT_EQ(ok("get_history_disk_warning"), std::string(SAVE_FAILED));
    // Used here for the save it causes, which succeeds and so ends the warning.
    ok("set_history_size", {{"size", 10}});
    EXPECT_EQ(ok("get_history_disk_warning"), json());
}

TEST_F(HistoryCommands, DeleteOneRowReplies) {
    push(t.history(), row("a"));
    EXPECT_EQ(ok("delete_history_entry", {{"id", "id-a"}}), json());
    EXPECT_EQ(t.read_history(), "[]");
    // Deleting a row that is not held is no error and answers null.
    EXPECT_EQ(ok("delete_history_entry", {{"id", "not-held"}}), json());

    // With the saved file held unreadable the words are still in it.
    t.app().get<HistoryUnreadable>().unreadable.store(true);
    // Pushed while the file is held, so the deletion can take the row out of memory but cannot
    // rewrite the file.
    push(t.history(), row("b"));
    json held = ok("delete_history_entry", {{"id", "id-b"}});
    EXPECT_EQ(held, "history.json: history.json: " + std::string(UNREADABLE_HELD));
    EXPECT_TRUE(t.history().rows.empty());

    // Saving off with an old file still present.
    t.app().get<HistoryUnreadable>().unreadable.store(false);
    t.app().get<PersistHistory>().enabled.store(false);
    // The id matches no row; the file left over from earlier saves is reason enough for the
    // warning.
    EXPECT_EQ(ok("delete_history_entry", {{"id", "x"}}), "history.json: " + std::string(LEFTOVER_WHILE_OFF));
}

TEST_F(HistoryCommands, ClearAllEndsTheHeldFileAndEmptiesTheStore) {
    // Text that does not parse makes the start hold the file: rows filed afterwards stay in memory
    // and the damaged bytes are left as they are.
    t.write_history("{damaged");
    start(t.app());
    file_row(t.app(), row("during"));
    EXPECT_EQ(ok("get_history_disk_warning"), std::string(UNREADABLE_HELD));
    EXPECT_EQ(t.read_history(), "{damaged");

    auto store = t.data_dir() / "recordings" / "history";
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(t.data_dir() / "recordings" / "notes");
    // Only the first two names have the form of a clip. Clear all goes by that form, so the text
    // file and the upper-case X-1.WAV must survive, as must the note recording in its own folder.
    for (auto name : {"1700000000000-0000000a.wav", "1700000000001-0000000b.wav", "keep.txt", "X-1.WAV"})
        std::ofstream(store / name) << "RIFF";
    std::ofstream(t.data_dir() / "recordings" / "notes" / "1700000000000-0000000c.wav") << "RIFF";
    // Two failures, so a second try at this clip would fail as well.
    t.sim.files().fail_next(FileOp::RemoveFile, platform::fs_code::SHARING_VIOLATION, 2, "1700000000001-0000000b.wav");

    json reply = ok("clear_history");
    ASSERT_TRUE(reply.is_string());
    std::string text = reply;
    // The reply names the clip that stayed, while the rows and the saved file are cleared all the
    // same.
    EXPECT_EQ(text.rfind("saved recordings (1700000000001-0000000b.wav): ", 0), 0u) << text;
    EXPECT_TRUE(t.history().rows.empty());
    EXPECT_EQ(t.read_history(), "[]");
    EXPECT_EQ(ok("get_history_disk_warning"), json());
    EXPECT_FALSE(std::filesystem::exists(store / "1700000000000-0000000a.wav"));
    EXPECT_TRUE(std::filesystem::exists(store / "keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(store / "X-1.WAV"));
    EXPECT_TRUE(std::filesystem::exists(t.data_dir() / "recordings" / "notes" / "1700000000000-0000000c.wav"));

    // Shows that the hold on the file has ended: once the saver has stopped, a new row must be on
    // disk.
    file_row(t.app(), row("fresh"));
    stop_saver(t.app());
    EXPECT_NE(t.read_history().find("fresh"), std::string::npos);
}

// With saving off, Clear all removes history.json and does not write an empty list in its place.
// Having no file to remove is not a failure.
TEST_F(HistoryCommands, ClearAllWithSavingOff) {
    testing::LogRecorder log;
    t.app().get<PersistHistory>().enabled.store(false);
    EXPECT_EQ(ok("clear_history"), json());  // no file
    t.write_history("[]");
    EXPECT_EQ(ok("clear_history"), json());
    EXPECT_FALSE(std::filesystem::exists(t.history_file()));
    EXPECT_TRUE(log.has(diag::Level::Info, "history: cleared by deleting history.json"));
}

TEST_F(HistoryCommands, ClearAllWaitsForAClipBeingWrittenThenReportsIt) {
    auto& rec = t.app().get<Recordings>();
    {
        std::lock_guard lock(rec.clips_mu);
        // Nothing takes this clip out again, so the wait can end only by running out of time.
        rec.in_flight.insert("1700000000000-0000000a");
    }
    auto log = std::make_shared<testing_support::ReplyLog>();
    keep.push_back(log);
    // Counted before the dispatch, so threads already asleep on the clock are not mistaken for the
    // waiting command.
    const std::size_t asleep_before = t.sim.clock().sleepers();
    // Dispatched directly because send() would block on a reply that comes only after this test
    // moves the clock.
    ASSERT_TRUE(lib::dispatch_command(t.app(), {"clear_history", json::object(), "main", log->responder()}));
    // The wait is in simulated time: nothing is answered until it passes.
    // Time moves only once the clear waits on the clock; moved before, it
    // would pass under a wait that has not begun, which then never ends.
    ASSERT_TRUE(t.sim.clock().wait_for_sleepers(asleep_before + 1, std::chrono::seconds(30)));
    EXPECT_TRUE(log->replies().empty());
    // Moves up to 100 steps of 100 ms, ten simulated seconds, and stops at the reply. The short
    // real pause lets the command's thread run between steps.
    for (int i = 0; i < 100 && log->replies().empty(); ++i) {
        t.sim.clock().advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(log->wait_for(1));
    ASSERT_EQ(log->replies().size(), 1u);
    EXPECT_EQ(json::parse(log->replies()[0].json), "saved recordings: " + std::string(recordings::STILL_SAVING));
}

TEST_F(HistoryCommands, TurningSavingOffAndOn) {
    push(t.history(), row("a"));
    // A command that saves, so there is a file to remove when saving is turned off.
    ok("set_history_size", {{"size", 5}});
    ASSERT_TRUE(std::filesystem::exists(t.history_file()));
    json off = ok("set_persist_history", {{"enabled", false}});
    EXPECT_EQ(off["file_not_removed"], json());
    EXPECT_TRUE(off.contains("setting_not_saved"));
    EXPECT_FALSE(std::filesystem::exists(t.history_file()));

    t.write_history("[]");
    // The removal fails once; the reason is in the reply and stays as the disk warning until
    // saving is turned on again.
    t.sim.files().fail_next(FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, "history.json");
    json refused = ok("set_persist_history", {{"enabled", false}});
    ASSERT_TRUE(refused["file_not_removed"].is_string());
    EXPECT_EQ(ok("get_history_disk_warning"), refused["file_not_removed"]);

    json on = ok("set_persist_history", {{"enabled", true}});
    EXPECT_EQ(on["file_not_removed"], json());
    EXPECT_EQ(ok("get_history_disk_warning"), json());
    // Turning saving off did not drop the rows from memory, so turning it on writes them out
    // again.
    EXPECT_NE(t.read_history().find("\"a\""), std::string::npos);
}

// The list's answer keeps each row's text from one answer to the next; after
// every kind of change it is still what writing every row anew gives, and the
// texts kept are those of the rows held.
TEST_F(HistoryCommands, TheListAfterEachChangeIsWhatWritingEveryRowAnewGives) {
    // Has a clip name so that the later step has a recording to forget.
    HistoryEntry clipped = row("c");
    clipped.audio = "clip-c";
    // The order matters: each change works on the rows left by those before it, and the functions
    // run only in the loop below, not while the list is built.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"the first answer", [&] {
             for (const auto* id : {"a", "b"}) push(t.history(), row(id));
             push(t.history(), clipped);
         }},
        {"nothing changed", [] {}},
        {"a row added", [&] { push(t.history(), row("d")); }},
        {"a row renamed", [&] { ok("set_history_entry_name", {{"id", "id-b"}, {"name", "Trip"}}); }},
        {"a row deleted", [&] { ok("delete_history_entry", {{"id", "id-a"}}); }},
        {"a recording never written", [&] { EXPECT_TRUE(forget_clip(t.history(), "clip-c")); }},
        {"rows past the limit", [&] {
             // With a limit of five, six more rows must push out older ones, whose kept texts have
             // to go with them.
             ok("set_history_size", {{"size", 5}});
             for (int i = 0; i < 6; ++i) push(t.history(), row("late" + std::to_string(i)));
         }},
        {"Clear all", [&] { ok("clear_history"); }},
        {"a row after Clear all", [&] { push(t.history(), row("again")); }},
    };
    for (const auto& [what, change] : changes) {
        change();
        Reply r = send("get_history");
        ASSERT_EQ(r.kind, Reply::Kind::Success) << what << " " << r.json;
        // Compares the exact text, so a stale row, a wrong order or a different separator all
        // show.
        EXPECT_EQ(r.json, snapshot_views(t.history()).dump()) << what;
        // Taken after the reply and released at the end of each round, before the next change
        // runs.
        std::lock_guard lock(t.history().view_texts_mu);
        EXPECT_EQ(t.history().view_texts.size(), t.history().rows.size()) << what;
    }
    // Guards against two empty lists agreeing with each other: the last row added must really be
    // in the answer.
    EXPECT_NE(send("get_history").json.find("\"id-again\""), std::string::npos);
}

}  // namespace
}  // namespace zelmapp::history
