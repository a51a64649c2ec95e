// Session reports: queueing with its cap, the report thread, and filing a
// row outcome into History.
#include <algorithm>

#include "history/new_entry.h"
#include "history/store.h"
#include "platform/threads.h"
#include "verdict_support.h"

namespace zelmapp::verdict {
namespace {

using history::RowOutcome;
using history::RowTag;
using verdict_testing::LogRecorder;

// Follows a session report from the queue to History. queue_report_rows puts rows into
// PendingReports, then drain_reports or the report thread files them, while file_outcome applies
// an outcome to a transcript row or files it as a row of its own. Tests that need to see the queue
// at rest refuse the report thread by its name, so the rows stay until the test drains them
// itself. The queue and the verdict are shared with other threads and are read here under their
// own locks.
class Reports : public verdict_testing::VerdictTest {
protected:
    std::size_t queued() {
        auto& r = app.get<PendingReports>();
        std::lock_guard lock(r.mu);
        return r.reports.size();
    }
    std::size_t report_spawns() {
        auto names = sim.threads().spawned_names();
        return std::count(names.begin(), names.end(), "zelmapp-session-report");
    }
    // The notice flag counts only when the outcome becomes a row of its own: true gives that row
    // Notice severity, the default false gives Problem.
    static SessionReport outcome(std::string row, std::optional<RowOutcome> o, bool notice = false) {
        return SessionReport{SessionReport::Outcome{std::move(row), std::move(o), notice}};
    }
};

// With room for 32 reports, 40 queued rows push out 40 - 32 = 8, oldest first. Sentences 1 to 8
// are lost, so the first row filed is sentence 9.
TEST_F(Reports, FortyQueuedKeepTheNewestThirtyTwoAndSaySo) {
    LogRecorder log;
    // Must come before the rows are queued: a running report thread would empty the queue while
    // the test counts it.
    sim.threads().refuse("zelmapp-session-report");
    open_session(verdict(), 1);
    std::vector<std::string> sentences;
    for (int i = 1; i <= 40; ++i) sentences.push_back("sentence " + std::to_string(i));
    queue_report_rows(app, 1, SessionOutcome::Problem, sentences);

    EXPECT_TRUE(log.has(diag::Level::Error, "audio: no thread for the session report (spawn) — rows stay queued"));
    ASSERT_EQ(queued(), 32u);
    // Each drop logs its own line with a running total, so the eighth line is the one that reads
    // "8 dropped".
    EXPECT_EQ(log.count_containing("dropped the oldest report unfiled"), 8u);
    EXPECT_TRUE(log.has(diag::Level::Warn,
                        "verdict: the session report queue is full — dropped the oldest report unfiled (8 dropped "
                        "this run)"));

    drain_reports(app);  // the next drain files what stayed
    auto filed = rows();
    ASSERT_EQ(filed.size(), 32u);
    EXPECT_EQ(filed.front().text, "sentence 9");
    EXPECT_EQ(filed.back().text, "sentence 40");
    EXPECT_EQ(queued(), 0u);
}

TEST_F(Reports, QueuedRowsRaiseTheVerdictAndTakeTheirNoticeFlag) {
    struct Case {
        SessionOutcome level;
        history::RowSeverity severity;
    };
    for (const Case& c : {Case{SessionOutcome::NoSound, history::RowSeverity::Notice},
                          Case{SessionOutcome::Problem, history::RowSeverity::Problem}}) {
        // Both rounds share one History; without the clear the second round would find two rows
        // where it expects one.
        history::clear(history());
        const uint64_t session = static_cast<uint64_t>(c.level) + 10;
        open_session(verdict(), session);
        sim.threads().refuse("zelmapp-session-report");
        queue_report_rows(app, session, c.level, {"The microphone sent no sound."});
        {
            // The severity is already raised while the row still waits in the queue, so a verdict
            // read before the drain takes the report into account. The block releases the lock
            // before anything is filed.
            std::lock_guard lock(verdict().mu);
            EXPECT_EQ(verdict().severity, c.level);
        }
        drain_reports(app);
        auto filed = rows();
        ASSERT_EQ(filed.size(), 1u);
        EXPECT_EQ(filed[0].type, history::EntryKind::Error);
        EXPECT_EQ(filed[0].severity, c.severity);
    }
}

// The level passed is Problem, yet the severity stays Delivered and no thread starts: without rows
// the level must not reach the verdict either.
TEST_F(Reports, AnEmptyListDoesNothingAtAll) {
    open_session(verdict(), 2);
    queue_report_rows(app, 2, SessionOutcome::Problem, {});
    EXPECT_EQ(report_spawns(), 0u);
    std::lock_guard lock(verdict().mu);
    EXPECT_EQ(verdict().severity, SessionOutcome::Delivered);
}

TEST_F(Reports, ReportThreadFilesInQueueOrderAndAnnounces) {
    {
        // Fills the queue directly, under its lock, because queue_report_rows would start a report
        // thread of its own and compete with the one spawned below.
        auto& r = app.get<PendingReports>();
        std::lock_guard lock(r.mu);
        for (const char* text : {"first", "second"})
            push_report(r, SessionReport{SessionReport::Row{lib::record_with_time(app, text, false)}});
    }
    auto thread = spawn_session_report(app);
    ASSERT_TRUE(thread);
    // The join guarantees that the thread has finished filing before the rows and events are
    // counted.
    thread->join();
    auto filed = rows();
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(filed[0].text, "first");
    EXPECT_EQ(filed[1].text, "second");
    // Each filed row is announced separately, so two rows make two events.
    EXPECT_EQ(events("zelmapp://history-changed"), 2u);
}

// A "maybe not typed" never replaces a firmer verdict on the row; anything
// else replaces what the row says, and an absent outcome clears it.
TEST_F(Reports, OutcomeOnARowThatIsThere) {
    const RowOutcome not_typed{RowTag::NotTyped, "The window changed."};
    const RowOutcome failed{RowTag::TypingFailed, "Typing failed."};
    const RowOutcome maybe{RowTag::MaybeNotTyped, "It may not have arrived."};
    struct Case {
        std::optional<RowOutcome> before;
        std::optional<RowOutcome> report;
        std::optional<RowOutcome> after;
    };
    const Case table[] = {
        {not_typed, maybe, not_typed},
        {failed, maybe, failed},
        {maybe, not_typed, not_typed},
        {maybe, maybe, maybe},
        {std::nullopt, maybe, maybe},
        {not_typed, failed, failed},
        {not_typed, std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const Case& c : table) {
        const std::string id = "row-" + std::to_string(n++);
        // The reference points into the row held by History, so the starting outcome has to be set
        // before file_outcome looks at it.
        add_transcript(id).outcome = c.before;
        file_outcome(app, outcome(id, c.report));
        // Rows pile up from case to case; the one just added is at the back because add_transcript
        // appends.
        auto filed = rows();
        EXPECT_EQ(filed.back().outcome, c.after) << id;
    }
    EXPECT_EQ(rows().size(), std::size(table)) << "no row is added for a row that is there";
}

// Two reports name no row at all, and one names an unheard row, which is treated as if it had
// left. An outcome with text then becomes an Error row; an absent one has nothing to say and adds
// none.
TEST_F(Reports, OutcomeForARowThatLeftHistory) {
    LogRecorder log;
    HistoryEntry& unheard = add_transcript("unheard");
    unheard.unheard = true;
    file_outcome(app, outcome("gone", RowOutcome{RowTag::NotTyped, "The window changed."}, true));
    file_outcome(app, outcome("unheard", RowOutcome{RowTag::NotTyped, "Nothing heard was typed."}));
    file_outcome(app, outcome("gone-too", std::nullopt));

    auto filed = rows();
    // One unheard transcript plus two rows filed for "gone" and "unheard" make three; "gone-too"
    // adds nothing, though it still announces History.
    ASSERT_EQ(filed.size(), 3u);
    EXPECT_FALSE(filed[0].outcome) << "an unheard row takes no outcome";
    EXPECT_EQ(filed[1].type, history::EntryKind::Error);
    EXPECT_EQ(filed[1].text, "The window changed.");
    EXPECT_EQ(filed[1].severity, history::RowSeverity::Notice);
    EXPECT_EQ(filed[2].text, "Nothing heard was typed.");
    EXPECT_EQ(filed[2].severity, history::RowSeverity::Problem);
    EXPECT_EQ(log.count_containing("history: a transcript row had left History before its outcome arrived; filed as its own row"),
              2u);
    EXPECT_EQ(events("zelmapp://history-changed"), 3u) << "every filing ends by announcing History";
}

}  // namespace
}  // namespace zelmapp::verdict
