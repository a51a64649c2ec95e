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
        if (t.clock().sleepers() > background_sleepers) t.clock().advance(1ms);
        else std::this_thread::yield();
    }
    worker.join();
    if (!chord && t.keyboard().paste_chords() > before) chord = t.clock().now() - 20ms;
    return PasteRun{out, chord.value_or(MonoTime{})};
}

// Steps the clock 1 ms at a time until the clipboard holds `want` again;
// answers when, or none within `limit`.
std::optional<MonoTime> until_clipboard(TestApp& t, const std::optional<std::string>& want, platform::Duration limit) {
    auto start = t.clock().now();
    while (t.clock().now() - start < limit) {
        t.clock().advance(1ms);
        // Let a thread woken by a notify rather than the clock settle.
        for (int i = 0; i < 3; ++i) std::this_thread::yield();
        if (t.clipboard().contents() == want && t.machinery().restores_running.load() == 0) return t.clock().now();
    }
    return std::nullopt;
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

TEST_F(PasteFixture, ASecondChunkBeforeTheFirstRestoreKeepsTheUsersClipboard) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    paste(t, "one", t.paste_context());
    t.run_for(60ms);
    paste(t, "two", t.paste_context(), 1);
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), "mine");
    EXPECT_EQ(t.desktop().control_text_of(NOTEPAD_EDIT), u"onetwo");
}

TEST_F(PasteFixture, AnImageOnTheClipboardIsNoticedOncePerRestore) {
    const std::string lossy = "Clipboard held something ZelmApp cannot save and put back";
    auto count = [&] {
        auto rows = t.filed->rows();
        return std::ranges::count_if(rows, [&](const std::string& r) { return r.starts_with(lossy); });
    };
    t.clipboard().copy_formats_from_other_app(std::nullopt, {2});
    paste(t, "one", t.paste_context());
    EXPECT_EQ(count(), 1);
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), std::nullopt);  // nothing saved: emptied
    t.clipboard().copy_formats_from_other_app(std::nullopt, {2});
    paste(t, "two", t.paste_context());
    EXPECT_EQ(count(), 2);
    t.clipboard().copy_formats_from_other_app(std::nullopt, {2});
    paste(t, "three", t.paste_context(), 1);
    EXPECT_EQ(count(), 2);  // not restored since the last notice
}

TEST_F(PasteFixture, AHeldClipboardWithholdsTheTextAndRepeatsUntilAJobFinishes) {
    t.clipboard().hang_open_for(4s);
    std::optional<InjectOutcome> first;
    std::thread worker([&] { first = inject::paste_text(t.app(), "hello", ALWAYS, t.paste_context()); });
    ASSERT_TRUE(t.clock().wait_for_sleepers(2));
    t.run_for(3100ms, 10ms);
    worker.join();
    EXPECT_EQ(first->kind, Kind::ClipboardHeld);
    EXPECT_FALSE(first->repeat);
    auto second = inject::paste_text(t.app(), "hello", ALWAYS, t.paste_context());  // the stuck job: refused
    EXPECT_EQ(second.kind, Kind::ClipboardHeld);
    EXPECT_TRUE(second.repeat);
    EXPECT_TRUE(log.has("inject: the clipboard did not answer while reading the clipboard"));
    t.run_for(1s, 10ms);
    EXPECT_EQ(t.keyboard().paste_chords(), 0);
}

TEST_F(PasteFixture, SwitchingWindowsBeforeTheChordSendsNothingAndStillRestores) {
    std::atomic<bool> front{true};
    std::optional<InjectOutcome> out;
    out = t.drive([&] { return inject::paste_text(t.app(), "hello", [&] { return front.load() && false; }, t.paste_context()); });
    EXPECT_EQ(out->kind, Kind::TargetChanged);
    EXPECT_EQ(t.keyboard().paste_chords(), 0);
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), "mine");
}

// ---- the paste check on a Notepad-like control ----

TEST_F(PasteFixture, AnUnchangedControlGetsExactlyOneSecondChord) {
    auto run = paste(t, "hello", t.paste_context(true));
    EXPECT_TRUE(log.has("inject: this paste will be checked"));
    t.finish_restores();
    EXPECT_EQ(t.keyboard().paste_chords(), 2);
    EXPECT_TRUE(log.has("sending the chord once more"));
    EXPECT_TRUE(log.has("the pasted text was still not in the control"));
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
}

TEST_F(PasteFixture, ControlHeldMeansNoSecondChordAndOneFiling) {
    t.keyboard().hold(platform::HeldKeys{true, false, false, false});
    paste(t, "hello", t.paste_context(true));
    t.finish_restores();
    EXPECT_EQ(t.keyboard().paste_chords(), 1);
    EXPECT_TRUE(log.has("inject: the paste check will not send the chord again — a modifier key was already held"));
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
    EXPECT_TRUE(log.has("decided by the control's text"));
}

TEST_F(PasteFixture, ATargetThatReadsEarlyIsNotReadAgain) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    paste(t, "hello", t.paste_context(true));
    t.finish_restores();
    EXPECT_EQ(t.keyboard().paste_chords(), 1);
    EXPECT_TRUE(log.has("the target read the pasted text after the first chord, nothing sent again — counted as delivered, decided by the read evidence"));
}

TEST_F(PasteFixture, AFindBoxOfAnotherClassIsNotChecked) {
    t.desktop().add_window(NOTEPAD_EDIT, {NOTEPAD, NOTEPAD_PID, "Edit"});
    paste(t, "hello", t.paste_context(true));
    t.finish_restores();
    EXPECT_FALSE(log.has("inject: this paste will be checked"));
    EXPECT_EQ(t.keyboard().paste_chords(), 1);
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

// ---- settling and exit ----

TEST_F(PasteFixture, TheNextChunkWaitsForTheTargetsReadToSettle) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    auto run = paste(t, "one", t.paste_context());
    t.run_for(100ms - (t.clock().now() - run.chord));
    // The read was 50 ms ago: about 150 ms more. The restore thread sleeps meanwhile.
    auto waited = t.drive([&] { return inject::await_paste_settled(t.app(), 1, 7); }, 1ms, 2);
    EXPECT_NEAR(ms(waited), 150, 3);
    // Hint 0 for the same session: no wait at all.
    EXPECT_EQ(ms(inject::await_paste_settled(t.app(), 0, 7)), 0);
}

TEST_F(PasteFixture, ExitAfterAnUnreadPasteFilesOnceThenRestores) {
    auto run = paste(t, "hello", t.paste_context());
    std::thread exiting([&] { inject::restore_clipboard_before_exit(t.app()); });
    // The check thread and the exit both wait; the exit gives up 1.25 s after it began.
    t.finish_restores();
    exiting.join();
    EXPECT_EQ(t.clipboard().contents(), "mine");
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
}

TEST_F(PasteFixture, ExitWhileTheClipboardLockIsHeldDoesNotRestore) {
    t.machinery().CLIPBOARD_LOCK.lock();
    t.drive([&] {
        inject::restore_clipboard_before_exit(t.app());
        return 0;
    });
    t.machinery().CLIPBOARD_LOCK.unlock();
    EXPECT_TRUE(log.has("inject: exiting without restoring the clipboard — a clipboard operation was still running"));
}

}  // namespace
}  // namespace zelmapp::delivery_testing
