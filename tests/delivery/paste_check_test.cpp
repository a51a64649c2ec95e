// The paste check against a Notepad-like rich edit control: the control's
// text before and 400 ms after the chord, and the one second chord.
#include "paste_support.h"

namespace zelmapp::delivery_testing {
namespace {

// With no paste reader set, neither chord changes the control, so the check runs its whole course:
// first chord, an unchanged control, second chord, still unchanged, closed as may not have
// arrived.
TEST_F(PasteFixture, AnUnchangedControlGetsExactlyOneSecondChord) {
    // This Notepad never takes the text.
    paste(t, "hello", t.paste_context(true));
    EXPECT_TRUE(log.contains("inject: this paste will be checked"));
    t.finish_restores();
    // One chord from the paste itself and one from the check; a third would mean the check repeats
    // itself.
    EXPECT_EQ(t.keyboard().paste_chords(), 2);
    EXPECT_EQ(log.count_containing("— sending the chord once more"), 1u);
    EXPECT_TRUE(log.contains("inject: paste check closed — the pasted text was still not in the control"));
    EXPECT_TRUE(log.contains("— may not have arrived, decided by the control's text"));
    // Session 7 is the one the fixture's pastes run under. Two failed chords still make one filed
    // outcome and one notice, because they belong to one paste.
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
    EXPECT_EQ(t.filed->notices.size(), 1u);
    EXPECT_EQ(t.clipboard().contents(), "mine");
}

TEST_F(PasteFixture, NoSecondChordWhileTheUserHoldsCtrl) {
    // Set before the paste so the key counts as already held when the check wants to repeat the
    // chord. The first chord still goes out.
    t.keyboard().set_modifiers_down(true);
    paste(t, "hello", t.paste_context(true));
    t.finish_restores();
    EXPECT_EQ(t.keyboard().paste_chords(), 1);
    EXPECT_TRUE(log.contains("inject: the paste check will not send the chord again — a modifier key was already held"));
    EXPECT_TRUE(log.contains("inject: the pasted text is not in the control — may not have arrived"));
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
    EXPECT_EQ(t.filed->notices.size(), 1u);
    // The pending mark is shared with the restore threads, so it is read under its mutex, and only
    // after finish_restores.
    std::lock_guard lock(t.machinery().unconfirmed_mu);
    EXPECT_TRUE(t.machinery().unconfirmed_paste.pending);
}

TEST_F(PasteFixture, BothChordsLandingIsWarnedAbout) {
    // No reader exists yet, so the first chord leaves the control empty when paste returns.
    paste(t, "hello", t.paste_context(true));
    // The first chord's paste turns up late, together with the second's.
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 2, NOTEPAD_PID, NOTEPAD});
    t.finish_restores();
    EXPECT_EQ(t.keyboard().paste_chords(), 2);
    // The reader's count of 2 makes the second chord insert the text twice, as if both pastes had
    // landed at once.
    EXPECT_EQ(t.desktop().control_text_of(NOTEPAD_EDIT), u"hellohello");
    EXPECT_TRUE(log.contains("inject: the pasted text is in the control twice after the second chord"));
    EXPECT_TRUE(log.contains("inject: paste check closed — the pasted text was in the control "));
    EXPECT_TRUE(log.contains("ms after the second chord — counted as delivered"));
    // Doubled text is a warning in the log, not a failed delivery: nothing is filed against the
    // session.
    EXPECT_EQ(t.filed->outcomes_of(7), 0);
    EXPECT_EQ(t.clipboard().contents(), "mine");
}

TEST_F(PasteFixture, TextThatArrivedCountsOnlyForTheNewestPaste) {
    // A reader that cannot be identified: the text arrives, the read does not count.
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, 0, NOTEPAD});
    auto first = paste(t, "one", t.paste_context(true));
    // Subtracting the present time puts the clock exactly 200 ms after the first chord, however
    // long paste took. The second paste thus lands before the first one's 400 ms look at the
    // control.
    t.run_for(first.chord + 200ms - t.clock().now());
    paste(t, "two", t.paste_context());
    t.finish_restores();
    EXPECT_EQ(t.desktop().control_text_of(NOTEPAD_EDIT), u"onetwo");
    // One chord for each paste. An undecided check must not repeat its chord, or text already
    // there would be doubled.
    EXPECT_EQ(t.keyboard().paste_chords(), 2);
    EXPECT_TRUE(log.contains("inject: paste check closed — the check could not decide after the first chord — the words in "
                             "the control may be a newer paste's"));
    EXPECT_EQ(t.clipboard().contents(), "mine");
}

// Each row spoils one condition for arming and leaves the others as Notepad has them. The paste
// itself must still go out once, without a check.
TEST(PasteCheckArming, NotArmedOffNotepadsOwnEditControl) {
    constexpr WindowId FIND_BOX = 102;
    struct Row {
        const char* what;
        platform::GuiThreadInfo reported;
        std::string target_program;
    };
    const Row rows[] = {
        {"the focus in the find box", {NOTEPAD, FIND_BOX, FIND_BOX}, "notepad.exe"},
        {"no foreground window reported", {0, NOTEPAD_EDIT, NOTEPAD_EDIT}, "notepad.exe"},
        {"the session's target is another program", {NOTEPAD, NOTEPAD_EDIT, NOTEPAD_EDIT}, "notepad2.exe"},
    };
    for (const auto& row : rows) {
        TestApp t;
        LogRecorder log;
        t.notepad();
        t.desktop().add_window(FIND_BOX, {NOTEPAD, NOTEPAD_PID, "Edit"});
        t.desktop().add_control(FIND_BOX, SimEditControl{});
        // Replaces the thread report that notepad() set up, so it has to come after that call and
        // before the paste.
        t.desktop().set_gui_thread(NOTEPAD, NOTEPAD_THREAD, row.reported);
        auto ctx = t.paste_context(true);
        // The context asks for a check in every row; only the program name inside the request
        // varies.
        ctx.arm->target_program = row.target_program;
        paste(t, "hello", ctx);
        t.finish_restores();
        EXPECT_FALSE(log.contains("inject: this paste will be checked")) << row.what;
        EXPECT_EQ(t.keyboard().paste_chords(), 1) << row.what;
        EXPECT_FALSE(log.contains("inject: paste check closed")) << row.what;
    }
}

}  // namespace
}  // namespace zelmapp::delivery_testing
