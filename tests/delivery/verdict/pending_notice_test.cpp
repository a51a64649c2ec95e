// The pending delivery notice: replacing, reading with its row gone, the
// three commands, announcing, and the lock order against report filing.
#include <atomic>
#include <thread>

#include "delivery/notice.h"
#include "pill/route.h"
#include "history/store.h"
#include "platform/threads.h"
#include "shell/state.h"
#include "verdict_support.h"

namespace zelmapp::notice {
namespace {

using nlohmann::json;
using platform::Reply;
using verdict_testing::LogRecorder;

class Notice : public verdict_testing::VerdictTest {
protected:
    void hold(const std::string& row, std::string message = "ZelmApp couldn't type that.") {
        set_pending(app, std::move(message), RecoveryCard{"Not typed", std::nullopt, true}, row);
    }
    // Looks into the slot directly instead of calling pending(), which clears a notice whose row
    // is gone and so would alter what is being checked.
    std::optional<std::string> held_row() {
        auto& slot = app.get<PendingNotice>();
        std::lock_guard lock(slot.mu);
        return slot.notice ? std::optional<std::string>(slot.notice->row) : std::nullopt;
    }
};

TEST_F(Notice, ReplyCarriesItsFieldsInOrder) {
    // The row has to exist in History, or the read would clear the notice and answer null.
    add_transcript("row-1");
    set_pending(app, "ZelmApp couldn't type that.", RecoveryCard{"Not typed", "The window moved.", false}, "row-1");
    Reply reply = send("get_pending_notice");
    ASSERT_EQ(reply.kind, Reply::Kind::Success);
    EXPECT_EQ(reply.json,
              R"({"message":"ZelmApp couldn't type that.","headline":"Not typed","detail":"The window moved.",)"
              R"("fault":false,"row":"row-1","on_card":false})");
    hold("row-1");
    EXPECT_EQ(json::parse(send("get_pending_notice").json)["detail"], nullptr);
    EXPECT_EQ(held_row(), "row-1") << "reading never consumes";
}

TEST_F(Notice, SecondNoticeReplacesTheFirst) {
    add_transcript("first");
    add_transcript("second");
    hold("first");
    hold("second", "The second failure.");
    EXPECT_EQ(json::parse(send("get_pending_notice").json)["row"], "second");
    // A clear names the row it is meant for, so a late request for a replaced notice leaves the
    // newer one alone. The reply is null either way and does not tell whether anything was
    // cleared.
    EXPECT_EQ(send("clear_pending_notice", {{"row", "first"}}).json, "null");
    EXPECT_EQ(held_row(), "second");
    EXPECT_EQ(seams->tray_refreshes, 0) << "clearing nothing rebuilds nothing";
    EXPECT_EQ(send("clear_pending_notice", {{"row", "second"}}).json, "null");
    EXPECT_EQ(held_row(), std::nullopt);
    EXPECT_EQ(seams->tray_refreshes, 1);
    EXPECT_EQ(seams->refreshes, 1);
}

TEST_F(Notice, ARowTrimmedFromHistoryClearsTheNoticeOnItsNextRead) {
    // With room for one row, the second push below evicts the first while the notice still names
    // it. Nothing is cleared at that moment; the next read finds the row missing, empties the
    // slot, hides the card and rebuilds the tray.
    history().limit = 1;
    history::push(history(), [] {
        HistoryEntry r;
        r.id = "old";
        return r;
    }());
    hold("old");
    history::push(history(), [] {
        HistoryEntry r;
        r.id = "new";
        return r;
    }());  // trims "old"
    Reply reply = send("get_pending_notice");
    EXPECT_EQ(reply.json, "null");
    EXPECT_EQ(held_row(), std::nullopt);
    EXPECT_EQ(seams->hides, 1);
    EXPECT_EQ(seams->tray_refreshes, 1);
    EXPECT_EQ(pending(app).kind, Reading::Kind::NothingPending);
}

// Reading asks only whether the row exists, not what kind it is. Copying the notice's words is
// stricter and rejects an error row.
TEST_F(Notice, AnErrorRowStillAnswersWhileItExists) {
    HistoryEntry& row = add_transcript("error-row");
    row.type = history::EntryKind::Error;
    hold("error-row");
    EXPECT_EQ(pending(app).kind, Reading::Kind::Held);
}

TEST_F(Notice, ShowNoticeRowNavigatesEvenWithNothingPending) {
    // Built hidden, so the visibility check below can only pass if the command showed it.
    ASSERT_TRUE(sim.framework().build_window(platform::WindowSpec{.label = "main", .visible = false}));
    EXPECT_EQ(send("show_notice_row", {{"row", "nothing-here"}}).json, "null");
    {
        // Scoped so that the route's lock is free again before the second show_notice_row.
        auto& route = app.get<PendingRoute>();
        std::lock_guard lock(route.mu);
        EXPECT_EQ(route.code, 1) << "history";
    }
    EXPECT_TRUE(sim.framework().window("main")->visible);
    EXPECT_EQ(events("zelmapp://navigate"), 1u);

    add_transcript("row-2");
    hold("row-2");
    // The row matches the held notice this time, so the command clears it as well as navigating.
    send("show_notice_row", {{"row", "row-2"}});
    EXPECT_EQ(held_row(), std::nullopt);
    EXPECT_EQ(events("zelmapp://navigate"), 2u);
}

TEST_F(Notice, AnnounceRebuildsTheTrayBeforeTheEvent) {
    // Starts at -1 so that an event never emitted cannot be mistaken for one emitted before any
    // rebuild, which would give 0.
    int refreshes_at_emit = -1;
    sim.framework().set_emit_hook([&](const std::string& event) -> Status {
        if (event == "zelmapp://notice") refreshes_at_emit = seams->tray_refreshes;
        return {};
    });
    announce(app);
    EXPECT_EQ(refreshes_at_emit, 1);
    ASSERT_EQ(events("zelmapp://notice"), 1u);
    // The event is only a signal: it carries no payload, and the notice's content is read with
    // get_pending_notice.
    EXPECT_TRUE(sim.framework().events_named("zelmapp://notice")[0].payload.is_null());
}

TEST_F(Notice, AnnouncingFailuresAreWarningsAndTheNoticeStays) {
    LogRecorder log;
    add_transcript("row-3");
    hold("row-3");
    sim.framework().set_emit_hook([](const std::string& event) -> Status {
        if (event == "zelmapp://notice") return fail("emit_failed");
        return {};
    });
    auto thread = announce_on_thread(app);
    ASSERT_TRUE(thread);
    // The warning is written on that thread, so the log may be checked only after the join.
    thread->join();
    EXPECT_TRUE(log.has(diag::Level::Warn, "notice: could not tell the window (emit_failed); it is still pending"));

    // From here a thread of this name cannot be started. The call returns an empty result instead
    // of throwing, and the notice is kept for a later read.
    sim.threads().refuse("zelmapp-notice");
    EXPECT_FALSE(announce_on_thread(app));
    EXPECT_TRUE(log.has(diag::Level::Warn, "notice: no thread to show the notice (spawn); it stays pending"));
    EXPECT_EQ(held_row(), "row-3");
}

// pending() takes History inside the notice's lock; filing an outcome takes
// only History. Run together for a while, they must never deadlock.
TEST_F(Notice, ReadingAgainstFilingNeverDeadlocks) {
    // The row stays in History throughout, so no read clears the notice and the final check can
    // expect it still held.
    add_transcript("row-4");
    hold("row-4");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            (void)pending(app);
            ++reads;
        }
    });
    std::thread setter([&] {
        while (!stop) hold("row-4");
    });
    // Goes on until there have been at least 300 filings and 300 reads, so a slow reader start
    // cannot end the test before the two have overlapped. A deadlock would show as a hang, not as
    // a failed expectation.
    for (int i = 0; i < 300 || reads < 300; ++i) {
        verdict::file_outcome(app, SessionReport{SessionReport::Outcome{
                                       "row-4", history::RowOutcome{history::RowTag::NotTyped, "x"}, false}});
        // Names a row that is not held, so it contends for the notice without ever clearing it.
        clear_and_refresh(app, "other");
    }
    // Both loops watch this flag, so it must be set before the joins; destroying a std::thread
    // that is still joinable ends the program.
    stop = true;
    reader.join();
    setter.join();
    EXPECT_EQ(held_row(), "row-4");
}

}  // namespace
}  // namespace zelmapp::notice
