// Paste delivery, the restore after it, the paste check and the settling
// waits, on the simulated clock.
#include "dictation/links.h"
#include "delivery/paste_check.h"
#include "delivery/verdict.h"
#include "history/state.h"
#include "paste_support.h"

namespace zelmapp::delivery_testing {
namespace {

// The read at 50 ms starts a 200 ms wait, so the user's text is back 250 ms after the chord.
TEST_F(PasteFixture, ATargetReadAt50MsIsRestored200MsAfterTheRead) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    auto run = paste(t, "hello", t.paste_context());
    // A default outcome says that the chord was sent, not that the text arrived; an unread paste
    // returns the same value. Arrival is judged later, by the restore.
    EXPECT_EQ(run.outcome, SendOutcome{});
    auto restored = until_clipboard(t, "mine", 5s);
    ASSERT_TRUE(restored);
    // The clock moves in 1 ms steps and the chord is noticed between steps, hence the 3 ms of
    // tolerance.
    EXPECT_NEAR(ms(*restored - run.chord), 250, 3);
    EXPECT_EQ(t.desktop().control_text_of(NOTEPAD_EDIT), u"hello");
    EXPECT_EQ(t.filed->outcomes_of(7), 0);
    EXPECT_TRUE(log.contains("by a reader counted as the target — counted as delivered"));
    // Exactly one guard is taken for the paste, and it must be released by the time the restore
    // has ended.
    EXPECT_EQ(t.filed->guards_open, 0);
    EXPECT_EQ(t.filed->guards_taken, 1);
}

// Without a reader the restore holds out for the full 2000 ms, then puts the user's text back and
// files the paste as unconfirmed, with one notice that names its History row.
TEST_F(PasteFixture, AnUnreadPasteWaitsTwoSecondsAndIsFiledOnce) {
    auto run = paste(t, "hello", t.paste_context());
    EXPECT_EQ(run.outcome, SendOutcome{});
    auto restored = until_clipboard(t, "mine", 5s);
    ASSERT_TRUE(restored);
    EXPECT_NEAR(ms(*restored - run.chord), 2000, 3);
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
    ASSERT_EQ(t.filed->notices.size(), 1u);
    EXPECT_EQ(t.filed->notices[0].row, "row-1");
    EXPECT_TRUE(log.contains("inject: nothing read the pasted text before it left the clipboard or 2000 ms passed"));
    std::lock_guard lock(t.machinery().unconfirmed_mu);
    EXPECT_TRUE(t.machinery().unconfirmed_paste.pending);
    // The mark carries the session it belongs to, the same 7 under which the outcome was filed.
    EXPECT_EQ(t.machinery().unconfirmed_paste.session, 7u);
}

// One of our own windows in front: its page handles the chord only after the
// work the dictation's own events gave it, on a busy machine seconds after
// the chord. Its read is the target's and is waited for; a page that never
// reads is told as not arrived once the longer bound has passed.
TEST_F(PasteFixture, OurOwnWindowsLateReadIsWaitedForAndCountsAsTheTarget) {
    // Reporting the windows under OWN_PID is what makes them count as ours and gives them the
    // longer wait.
    constexpr WindowId OWN_MAIN = 0x5100, OWN_VIEW = 0x5101;
    constexpr uint32_t OWN = platform::sim::SimDesktop::OWN_PID;
    struct Row {
        const char* what;
        int reads;
        long long restored_ms;
        int filed;
        const char* line;
    };
    // The first row's read at 2600 ms comes after the 2000 ms at which another program's paste
    // would be given up; adding the usual 200 ms gives 2800. The second row has zero reads, so the
    // restore waits out 10000 ms and one outcome is filed.
    const Row rows[] = {
        {"read 2600 ms after the chord", 1, 2800, 0, "by a reader counted as the target — counted as delivered"},
        {"never read", 0, 10000, 1, "inject: nothing read the pasted text before it left the clipboard or 10000 ms passed"},
    };
    for (const auto& row : rows) {
        TestApp own;
        LogRecorder own_log;
        own.clipboard().copy_from_other_app("mine");
        own.add_app(OWN_MAIN, OWN_VIEW, OWN, 77, "/usr/bin/zelmapp", "WebKitWebView");
        own.desktop().set_foreground(OWN_MAIN);
        own.desktop().set_paste_reader(OWN_MAIN, SimPasteReader{2600ms, row.reads, OWN, OWN_MAIN});
        auto run = paste(own, "hello", own.paste_context());
        EXPECT_EQ(run.outcome, SendOutcome{}) << row.what;
        // The limit must exceed the 10 s bound, or the row that is never read would end without a
        // restore time.
        auto restored = until_clipboard(own, "mine", 15s);
        ASSERT_TRUE(restored) << row.what;
        EXPECT_NEAR(ms(*restored - run.chord), row.restored_ms, 3) << row.what;
        EXPECT_EQ(own.filed->outcomes_of(7), row.filed) << row.what;
        EXPECT_TRUE(own_log.contains(row.line)) << row.what;
    }
}

// Without the test's hooks the outcome goes through the report queue into
// the History row, and the notice waits for the user.
TEST_F(PasteFixture, AnUnreadPasteMarksItsHistoryRowAndLeavesTheNotice) {
    {
        // The links are wired fully before they replace the fixture's recording ones, so the app
        // never sees a half-linked set.
        auto own = DeliveryLinks::own();
        link_delivery(own);
        t.app().get<DeliveryLinks>() = std::move(own);
    }
    // The real verdict code needs an open session; its number has to match the one in the paste
    // context.
    verdict::open_session(t.app().get<DeliveryVerdict>(), 7);
    {
        // The id must equal the row named by the paste context, since the outcome finds its
        // History row through it.
        auto entry = std::make_shared<HistoryEntry>();
        entry->id = "row-1";
        entry->text = "hello";
        auto& history = t.app().get<History>();
        // The block ends the lock before the paste. The report thread needs the rows, and the
        // polling loop below locks the same mutex again.
        std::lock_guard lock(history.mu);
        history.rows.push_back(std::move(entry));
    }
    auto run = paste(t, "hello", t.paste_context());
    ASSERT_TRUE(until_clipboard(t, "mine", 5s));
    t.finish_restores();
    // The report thread files in real time.
    std::optional<history::RowOutcome> outcome;
    // Up to 500 tries of 10 ms give the report thread about five seconds of real time; the
    // simulated clock does not drive it.
    for (int i = 0; i < 500 && !outcome; ++i) {
        {
            auto& history = t.app().get<History>();
            std::lock_guard lock(history.mu);
            outcome = history.rows.front()->outcome;
        }
        // The sleep is outside the locked block, so the report thread can get at the row between
        // two looks.
        if (!outcome) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->tag, history::RowTag::MaybeNotTyped);
    // The announcement runs on a thread of its own; it ends with the event.
    for (int i = 0; i < 500 && t.sim.framework().events_named("zelmapp://notice").empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(t.sim.framework().events_named("zelmapp://notice").empty());
    auto& slot = t.app().get<PendingNotice>();
    // The notice stays in its slot after the event has gone out, and still names the row it is
    // about.
    std::lock_guard lock(slot.mu);
    ASSERT_TRUE(slot.notice);
    EXPECT_EQ(slot.notice->row, "row-1");
}

TEST_F(PasteFixture, AnOrdinaryWriteIsRestored500MsAfterTheChord) {
    // Without the owner window the text is written the ordinary way and no read can be observed.
    // The restore then uses a fixed 500 ms instead of waiting for a reader.
    t.clipboard().fail_owner_window(true);
    auto run = paste(t, "hello", t.paste_context());
    EXPECT_EQ(run.outcome, SendOutcome{});
    EXPECT_EQ(t.clipboard().contents(), "hello");
    auto restored = until_clipboard(t, "mine", 5s);
    ASSERT_TRUE(restored);
    EXPECT_NEAR(ms(*restored - run.chord), 500, 3);
    EXPECT_EQ(t.filed->outcomes_of(7), 0);  // no check without a watched paste
}

// Nothing reads this paste, so its restore is still waiting when the other program copies. Putting
// "mine" back then would destroy the newer copy; the cleanup ends as superseded and tells the user
// nothing.
TEST_F(PasteFixture, ACopyMadeBeforeTheRestoreIsLeftAlone) {
    auto run = paste(t, "hello", t.paste_context());
    t.run_for(100ms);
    t.clipboard().copy_from_other_app("theirs");
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), "theirs");
    EXPECT_TRUE(log.contains("inject: clipboard cleanup finished (Superseded)"));
    EXPECT_TRUE(t.filed->rows().empty());
}

TEST_F(PasteFixture, AClipboardHeldByAHungProgramStrandsTheDictation) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    auto run = paste(t, "hello", t.paste_context());
    t.run_for(100ms);
    // The read at 50 ms makes the restore due about 250 ms after the chord, so the clipboard is
    // blocked before the restore first tries to write.
    t.clipboard().set_busy(true);
    t.finish_restores();
    auto rows = t.filed->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Could not restore or clear the clipboard after dictating. Your dictated text may still be on it "
                       "— copy anything else to replace it.");
    std::lock_guard lock(t.machinery().left_mu);
    // The stranded text is remembered as well as reported, so the app knows which of its own words
    // may still be on the clipboard.
    EXPECT_EQ(t.machinery().left_on_clipboard, "hello");
}

TEST_F(PasteFixture, ASecondChunkBeforeTheFirstRestoreKeepsTheUsersClipboard) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    auto first = paste(t, "one", t.paste_context());
    // 100 ms after the first chord is before its restore, due at 250 ms, so the second paste finds
    // "one" on the clipboard.
    t.run_for(first.chord + 100ms - t.clock().now());
    auto second = paste(t, "two", t.paste_context());
    EXPECT_EQ(second.outcome, SendOutcome{});
    {
        std::lock_guard lock(t.machinery().saved_mu);
        // The second paste must keep the first one's saved text. Saving what it finds would make
        // "one" the text that is put back, and the user's own would be lost.
        EXPECT_EQ(t.machinery().saved_clipboard, "mine");
    }
    auto restored = until_clipboard(t, "mine", 5s);
    ASSERT_TRUE(restored);
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), "mine");
    EXPECT_EQ(t.desktop().control_text_of(NOTEPAD_EDIT), u"onetwo");
    // Only the newest paste's restore touched the clipboard.
    EXPECT_EQ(log.count_containing("inject: clipboard cleanup finished"), 1u);
    EXPECT_TRUE(t.filed->rows().empty());
    // The first paste's restore gives way to the second's without touching the clipboard, yet it
    // must release its guard too.
    EXPECT_EQ(t.filed->guards_open, 0);
}

TEST_F(PasteFixture, AnImageOnTheClipboardIsNoticedOncePerRestore) {
    constexpr uint32_t CF_BITMAP = 2;
    const std::string LOSSY =
        "Clipboard held something ZelmApp cannot save and put back — an image, files, or content in a format it "
        "could not read as text. Pasting this dictation replaced it.";
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    // Only a bitmap and no text: there is nothing the app could save as text, so the paste has to
    // tell the user what it replaced.
    t.clipboard().copy_formats_from_other_app(std::nullopt, {CF_BITMAP});
    auto first = paste(t, "one", t.paste_context());
    t.run_for(first.chord + 100ms - t.clock().now());
    // The clipboard now holds the first dictation: nothing more to notice.
    paste(t, "two", t.paste_context());
    // Still one row after two pastes. The second found the app's own text, not the user's image.
    EXPECT_EQ(t.filed->rows(), std::vector<std::string>{LOSSY});
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), std::nullopt);  // nothing saved: emptied
    EXPECT_TRUE(log.contains("inject: clipboard cleanup finished (ClearedNothingToRestore)"));

    // The earlier restore has finished, so this image is a new loss and earns a notice of its own.
    t.clipboard().copy_formats_from_other_app(std::nullopt, {CF_BITMAP});
    paste(t, "three", t.paste_context());
    t.finish_restores();
    EXPECT_EQ(t.filed->rows(), (std::vector<std::string>{LOSSY, LOSSY}));
    EXPECT_EQ(log.count_containing("inject: Clipboard held something ZelmApp cannot save"), 2u);
}

TEST_F(PasteFixture, AHungHolderDuringTheSaveStopsThePasteAndTheNextAttemptIsARepeat) {
    t.clipboard().hang_open_for(5s);
    auto first = paste(t, "hello", t.paste_context());
    // The flag beside the kind tells a first failure from a repeat: false here, true for the next
    // attempt while the same holder still blocks the clipboard.
    EXPECT_EQ(first.outcome, (SendOutcome{Kind::ClipboardHeld, false}));
    auto second = paste(t, "hello", t.paste_context());
    EXPECT_EQ(second.outcome, (SendOutcome{Kind::ClipboardHeld, true}));
    EXPECT_EQ(log.count_containing("inject: the clipboard did not answer while reading the clipboard — another application is "
                                   "holding it; the text was not pasted and nothing was typed instead"),
              2u);
    // A held clipboard stops the delivery altogether; the text is not typed key by key as a
    // substitute.
    EXPECT_EQ(t.keyboard().paste_chords(), 0);
    EXPECT_TRUE(t.keyboard().typed().empty());
    t.run_for(2500ms, 10ms);  // the holder lets go and the stuck job ends
    EXPECT_EQ(t.clipboard().contents(), "mine");
    // The stall mark has to drop once the stuck job ends, or later pastes would still be treated
    // as blocked.
    EXPECT_FALSE(t.machinery().owner_stalled.load());
}

TEST_F(PasteFixture, ASwitchBeforeTheChordSendsNothingAndStillRestores) {
    // The paste helper passes a check that answers true, so this test calls paste_text itself with
    // one that answers false. The answer is asked for after the clipboard write, which is why a
    // restore is still due although no chord went out.
    auto [out, _] = on_clock(t, [&] { return inject::paste_text(t.app(), "hello", [] { return false; }, t.paste_context()); });
    EXPECT_EQ(out.kind, Kind::TargetChanged);
    EXPECT_EQ(t.keyboard().paste_chords(), 0);
    EXPECT_TRUE(log.contains("inject: target changed after the clipboard write — not pasting"));
    t.finish_restores();
    EXPECT_EQ(t.clipboard().contents(), "mine");
    EXPECT_EQ(t.filed->outcomes_of(7), 0);  // no chord, nothing to check
}

// The user's hands are still on the dictation shortcut when its text is
// ready: the chord waits for every key to go up (the shortcut's own key too,
// whose press holds the keyboard on X). Past the wait, a held modifier is
// pasted through; the shortcut's key held stops the paste, and it says so.
TEST_F(PasteFixture, TheChordWaitsForHeldKeysToGoUp) {
    struct Row {
        const char* what;
        platform::HeldKeys held;
        platform::Duration let_go;
        bool pasted;
    };
    // The wait ends at 2 s. The first two rows let go before that and are pasted soon after; the 5
    // s rows outlast it, and there the kind of key decides: Ctrl is pasted through, the shortcut's
    // key stops the paste.
    const Row rows[] = {
        {"the shortcut's key let go after 400 ms", {.shortcut = true}, 400ms, true},
        {"Ctrl+Shift let go after 1.5 s", {.ctrl = true, .shift = true}, 1500ms, true},
        {"Ctrl held past the wait", {.ctrl = true}, 5s, true},
        {"the shortcut's key held past the wait", {.shortcut = true}, 5s, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestApp own;
        LogRecorder rec;
        own.notepad();
        own.clipboard().copy_from_other_app("mine");
        own.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
        // The keys go down before the paste starts, so its first look at the keyboard already
        // finds them held.
        own.keyboard().hold(row.held);
        const MonoTime start = own.clock().now();
        std::optional<MonoTime> chord;
        auto [out, _] = on_clock(
            own, [&] { return inject::paste_text(own.app(), "hello", ALWAYS, own.paste_context()); },
            [&] {
                // This runs before every clock step, so the keys go up at the planned simulated
                // moment while the worker is still inside paste_text.
                if (own.clock().now() - start >= row.let_go) own.keyboard().hold({});
                if (!chord && own.keyboard().paste_chords() > 0) chord = own.clock().now();
            });
        if (row.pasted) {
            EXPECT_EQ(out, SendOutcome{});
            ASSERT_TRUE(chord);
            // The chord is expected at the release or at the 2 s bound, whichever is first: 400,
            // 1500 and 2000 ms for the pasted rows. The type is spelled out because min needs both
            // arguments to have the same one.
            const auto waited = std::min<platform::Duration>(row.let_go, 2s);
            EXPECT_GE(*chord - start, waited);
            EXPECT_LT(*chord - start, waited + 200ms);
            EXPECT_TRUE(rec.contains("inject: waited for held keys to be released before pasting"));
            ASSERT_TRUE(until_clipboard(own, "mine", 5s));
            EXPECT_EQ(own.desktop().control_text_of(NOTEPAD_EDIT), u"hello");
        } else {
            EXPECT_EQ(out.kind, Kind::KeysHeld);
            EXPECT_EQ(out.typed, 0u);
            EXPECT_EQ(own.keyboard().paste_chords(), 0);
            // Checks every key event, not only whole chords: a lone Ctrl press or release would
            // also disturb the keys the user is holding.
            EXPECT_TRUE(own.keyboard().events().empty()) << "no key of the chord went out";
            EXPECT_TRUE(rec.contains("inject: the dictation shortcut stayed held down — not pasting"));
            own.finish_restores();
            EXPECT_EQ(own.clipboard().contents(), "mine");
        }
    }
}

// The snapshot before holds 10 characters with one copy of a 5-character text already among them,
// so finding the text afterwards proves nothing. Arrival needs both a higher count and enough
// growth.
TEST(PasteSnapshots, ComparingTheControlBeforeAndAfter) {
    using paste_check::SnapshotChange;
    ControlSnapshot before;
    before.length = 10;
    before.occurrences = 1;
    before.pasted_length = 5;
    before.sel_start = 2;
    before.sel_end = 2;
    // Works on a copy, so each row differs from the same untouched starting snapshot only in the
    // fields it names.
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
    // Arrived is 10 + 5 = 15 characters with two copies. Two copies in 12 characters fall short of
    // that, so the change has another cause. A moved selection counts as a change even when length
    // and count are the same, which keeps it apart from the unchanged control that gets a second
    // chord.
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
