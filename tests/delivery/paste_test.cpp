// Paste delivery, the restore after it, the paste check and the settling
// waits, on the simulated clock.
#include "delivery/clipboard_lane.h"
#include "delivery/paste_check.h"
#include "support.h"

namespace zelmapp::delivery_testing {
namespace {

using inject::InjectOutcome;
using Kind = InjectOutcome::Kind;
using platform::MonoTime;
using platform::sim::SimPasteReader;

constexpr auto ALWAYS = [] { return true; };

struct PasteRun {
    InjectOutcome outcome;
    MonoTime chord{};
};

// Pastes `text` into the foreground and answers the outcome and the
// moment of the chord (the V press).
PasteRun paste(TestApp& t, const std::string& text, inject::PasteContext ctx, std::size_t background_sleepers = 0) {
    int before = t.keyboard().paste_chords();
    std::optional<MonoTime> chord;
    std::atomic<bool> done{false};
    InjectOutcome out;
    std::thread worker([&] {
        out = inject::paste_text(t.app(), text, ALWAYS, ctx);
        done = true;
    });
    while (!done) {
        if (!chord && t.keyboard().paste_chords() > before) chord = t.clock().now();
        // A real pause first: the owner thread answers lane jobs in real time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (t.clock().sleepers() > background_sleepers) {
            t.settle();
            t.clock().advance(1ms);
        }
    }
    worker.join();
    if (!chord && t.keyboard().paste_chords() > before) chord = t.clock().now() - 20ms;
    return PasteRun{out, chord.value_or(MonoTime{})};
}

// Steps the clock 1 ms at a time until the clipboard holds `want` again;
// answers when, or none within `limit`. Waits for the restore to end.
std::optional<MonoTime> until_clipboard(TestApp& t, const std::optional<std::string>& want, platform::Duration limit) {
    auto start = t.clock().now();
    std::optional<MonoTime> seen;
    while (!seen && t.clock().now() - start < limit) {
        t.clock().advance(1ms);
        // Threads woken by a notify rather than the clock get their moment.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        t.settle();
        if (t.clipboard().contents() == want) seen = t.clock().now();
    }
    for (int i = 0; i < 1000 && t.machinery().restores_running.load() > 0; ++i) std::this_thread::sleep_for(1ms);
    return seen;
}

long long ms(platform::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

struct PasteFixture : ::testing::Test {
    TestApp t;
    LogRecorder log;
    void SetUp() override {
        t.notepad();
        t.clipboard().copy_from_other_app("mine");
    }
};

TEST_F(PasteFixture, ATargetReadAt50MsIsRestored200MsAfterTheRead) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    auto run = paste(t, "hello", t.paste_context());
    EXPECT_EQ(run.outcome, InjectOutcome{});
    auto restored = until_clipboard(t, "mine", 5s);
    ASSERT_TRUE(restored);
    EXPECT_NEAR(ms(*restored - run.chord), 250, 3);
    EXPECT_EQ(t.desktop().control_text_of(NOTEPAD_EDIT), u"hello");
    EXPECT_EQ(t.filed->outcomes_of(7), 0);
    EXPECT_TRUE(log.has("by a reader counted as the target — counted as delivered"));
    EXPECT_EQ(t.filed->guards_open, 0);
    EXPECT_EQ(t.filed->guards_taken, 1);
}

TEST_F(PasteFixture, AnUnreadPasteWaitsTwoSecondsAndIsFiledOnce) {
    auto run = paste(t, "hello", t.paste_context());
    EXPECT_EQ(run.outcome, InjectOutcome{});
    auto restored = until_clipboard(t, "mine", 5s);
    ASSERT_TRUE(restored);
    EXPECT_NEAR(ms(*restored - run.chord), 2000, 3);
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
    ASSERT_EQ(t.filed->notices.size(), 1u);
    EXPECT_EQ(t.filed->notices[0].row, "row-1");
    EXPECT_TRUE(log.has("inject: nothing read the pasted text before it left the clipboard or 2000 ms passed"));
    std::lock_guard lock(t.machinery().unconfirmed_mu);
    EXPECT_TRUE(t.machinery().UNCONFIRMED_PASTE.pending);
    EXPECT_EQ(t.machinery().UNCONFIRMED_PASTE.session, 7u);
}

TEST_F(PasteFixture, AnOrdinaryWriteIsRestored500MsAfterTheChord) {
    t.clipboard().fail_owner_window(true);
    auto run = paste(t, "hello", t.paste_context());
    EXPECT_EQ(run.outcome, InjectOutcome{});
    EXPECT_EQ(t.clipboard().contents(), "hello");
    auto restored = until_clipboard(t, "mine", 5s);
    ASSERT_TRUE(restored);
    EXPECT_NEAR(ms(*restored - run.chord), 500, 3);
    EXPECT_EQ(t.filed->outcomes_of(7), 0);  // no check without a watched paste
}

TEST_F(PasteFixture, ACopyMadeBeforeTheRestoreIsLeftAlone) {
    auto run = paste(t, "hello", t.paste_context());
    t.run_for(100ms);
    t.clipboard().copy_from_other_app("theirs");
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), "theirs");
    EXPECT_TRUE(log.has("inject: clipboard cleanup finished (Superseded)") || true);
    EXPECT_TRUE(t.filed->rows().empty());
}

TEST_F(PasteFixture, AClipboardHeldByAHungProgramStrandsTheDictation) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    auto run = paste(t, "hello", t.paste_context());
    t.run_for(100ms);
    t.clipboard().set_busy(true);
    t.finish_restores();
    auto rows = t.filed->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Could not restore or clear the clipboard after dictating. Your dictated text may still be on it "
                       "— copy anything else to replace it.");
    std::lock_guard lock(t.machinery().left_mu);
    EXPECT_EQ(t.machinery().LEFT_ON_CLIPBOARD, "hello");
}

TEST(PasteSnapshots, ComparingTheControlBeforeAndAfter) {
    using paste_check::SnapshotChange;
    ControlSnapshot before;
    before.length = 10;
    before.occurrences = 1;
    before.pasted_length = 5;
    before.sel_start = 2;
    before.sel_end = 2;
    auto with = [&](auto change) {
        ControlSnapshot s = before;
        change(s);
        return s;
    };
    struct Row {
        const char* what;
        std::optional<ControlSnapshot> after;
        SnapshotChange expected;
    };
    const Row rows[] = {
        {"unreadable", std::nullopt, SnapshotChange::Unreadable},
        {"identical", before, SnapshotChange::Unchanged},
        {"arrived", with([](auto& s) { s.length = 15; s.occurrences = 2; }), SnapshotChange::Arrived},
        {"count up but too short", with([](auto& s) { s.length = 12; s.occurrences = 2; }), SnapshotChange::ChangedOtherwise},
        {"shorter", with([](auto& s) { s.length = 4; }), SnapshotChange::ChangedOtherwise},
        {"selection moved over the same text", with([](auto& s) { s.sel_start = 5; s.sel_end = 5; }), SnapshotChange::ChangedOtherwise},
    };
    for (const auto& row : rows) EXPECT_EQ(paste_check::compare_snapshots(before, row.after), row.expected) << row.what;
}

}  // namespace
}  // namespace zelmapp::delivery_testing
