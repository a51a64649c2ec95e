// The settling wait before the next delivery and the restore at exit.
#include "paste_support.h"

namespace zelmapp::delivery_testing {
namespace {

TEST(PasteSettled, HowLongTheNextDeliveryWaits) {
    enum class Before { Nothing, TheirCopy };
    struct Row {
        const char* what;
        std::optional<SimPasteReader> reader;
        bool ordinary_write;
        Before before;
        uint64_t session;
        uint8_t hint;
        long long waited_ms;  // the call comes 100 ms after the chord
    };
    const SimPasteReader at_50{50ms, 1, NOTEPAD_PID, NOTEPAD};
    const Row rows[] = {
        {"taken by the target 50 ms after the chord", at_50, false, Before::Nothing, 8, 2, 150},
        {"never taken", std::nullopt, false, Before::Nothing, 8, 2, 1900},
        {"somebody else copied since", std::nullopt, false, Before::TheirCopy, 8, 2, 0},
        {"written the ordinary way", std::nullopt, true, Before::Nothing, 8, 2, 0},
        {"the same session, told not to wait", std::nullopt, false, Before::Nothing, 7, 0, 0},
        {"the same session, told to wait", std::nullopt, false, Before::Nothing, 7, 1, 1900},
    };
    for (const auto& row : rows) {
        TestApp t;
        t.notepad();
        t.clipboard().copy_from_other_app("mine");
        if (row.reader) t.desktop().set_paste_reader(NOTEPAD, *row.reader);
        t.clipboard().fail_owner_window(row.ordinary_write);
        auto run = paste(t, "chunk", t.paste_context());
        t.run_for(run.chord + 100ms - t.clock().now());
        if (row.before == Before::TheirCopy) t.clipboard().copy_from_other_app("theirs");
        auto [returned, took] = on_clock(t, [&] { return inject::await_paste_settled(t.app(), row.hint, row.session); });
        EXPECT_NEAR(ms(took), row.waited_ms, 3) << row.what;
        EXPECT_NEAR(ms(returned), row.waited_ms, 3) << row.what;
    }
}

constexpr WindowId OWN_MAIN = 0x5100, OWN_VIEW = 0x5101;
constexpr uint32_t OWN = platform::sim::SimDesktop::OWN_PID;

// One of our own windows in front; its page reads each paste `delay` after
// the chord, or never.
void own_window_in_front(TestApp& t, std::optional<platform::Duration> delay) {
    t.clipboard().copy_from_other_app("mine");
    t.add_app(OWN_MAIN, OWN_VIEW, OWN, 77, "/usr/bin/zelmapp", "WebKitWebView");
    t.desktop().set_foreground(OWN_MAIN);
    if (delay) t.desktop().set_paste_reader(OWN_MAIN, SimPasteReader{*delay, 1, OWN, OWN_MAIN});
}

// The next dictation comes while our own page has not yet read the last
// paste: it waits as long as the paste check does, so the page reads the
// last words and not the next ones, and the user's clipboard still comes
// back, after the next paste.
TEST(PasteSettled, TheNextDeliveryWaitsForOurOwnPagesLateRead) {
    struct Row {
        const char* what;
        std::optional<platform::Duration> read;
        long long waited_ms;  // the call comes 100 ms after the chord
        std::u16string arrived;
        int filed;
    };
    const Row rows[] = {
        {"read 2600 ms after the chord", 2600ms, 2700, u"hello world", 0},
        {"never read", std::nullopt, 9900, u"", 2},
    };
    for (const auto& row : rows) {
        TestApp t;
        own_window_in_front(t, row.read);
        auto first = paste(t, "hello ", t.paste_context());
        t.run_for(first.chord + 100ms - t.clock().now());
        auto [_, took] = on_clock(t, [&] { return inject::await_paste_settled(t.app(), 2, 8); });
        // The page's read comes from a thread of its own, which a loaded
        // machine can wake a little after its time; the wait still ends at
        // the read, never at the 2 s other programs get.
        EXPECT_GE(ms(took), row.waited_ms - 3) << row.what;
        EXPECT_LT(ms(took), row.read ? row.waited_ms + 1000 : row.waited_ms + 3) << row.what;
        auto second = paste(t, "world", t.paste_context());
        EXPECT_EQ(second.outcome, SendOutcome{}) << row.what;
        auto restored = until_clipboard(t, "mine", 15s);
        ASSERT_TRUE(restored) << row.what;
        EXPECT_EQ(t.desktop().control_text_of(OWN_VIEW), row.arrived) << row.what;
        EXPECT_EQ(t.clipboard().contents(), "mine") << row.what;
        EXPECT_EQ(t.filed->outcomes_of(7), row.filed) << row.what;
    }
}

// Quitting 1.9 s after a paste into our own window, read by its page 2.5 s
// after the chord: the put-back waits for that read within the exit's
// budget, so the page gets the words, not the user's clipboard.
TEST(PasteSettled, ExitWaitsForOurOwnPagesReadWithinItsBudget) {
    TestApp t;
    LogRecorder log;
    own_window_in_front(t, 2500ms);
    auto run = paste(t, "hello", t.paste_context());
    t.run_for(run.chord + 1900ms - t.clock().now());
    auto [_, took] = on_clock(t, [&] {
        inject::restore_clipboard_before_exit(t.app());
        return 0;
    });
    // Until the read 600 ms after the call, not the exit's 1.25 s budget; the
    // put-back may then wait a slice or two for the page to close the
    // clipboard it is still reading.
    EXPECT_GE(ms(took), 597);
    EXPECT_LT(ms(took), 700);
    EXPECT_EQ(t.desktop().control_text_of(OWN_VIEW), u"hello");
    EXPECT_EQ(t.clipboard().contents(), "mine");
    EXPECT_EQ(t.filed->outcomes_of(7), 0);
    t.finish_restores();
    EXPECT_EQ(log.count_containing("inject: clipboard cleanup finished"), 1u);
}

TEST_F(PasteFixture, ExitAfterAnUnreadPasteFilesItOnceThenRestores) {
    paste(t, "hello", t.paste_context());
    const MonoTime called = t.clock().now();
    // When the exit's waits end, read on the exiting thread itself.
    std::mutex mu;
    std::optional<MonoTime> restoring;
    int sink = diag::add_sink([&](diag::Level, std::string_view, std::string_view message) {
        if (message != "inject: restoring the clipboard before exit") return;
        std::lock_guard lock(mu);
        restoring = t.clock().now();
    });
    on_clock(t, [&] {
        inject::restore_clipboard_before_exit(t.app());
        return 0;
    });
    diag::remove_sink(sink);
    // The restore starts at the earlier of 1.25 s after the call and 2 s
    // after the chord.
    ASSERT_TRUE(restoring);
    EXPECT_NEAR(ms(*restoring - called), 1250, 3);
    EXPECT_EQ(t.clipboard().contents(), "mine");
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
    t.finish_restores();
    EXPECT_EQ(t.filed->outcomes_of(7), 1);
    EXPECT_EQ(t.filed->notices.size(), 1u);
    EXPECT_EQ(log.count_containing("inject: clipboard cleanup finished"), 1u);
    EXPECT_EQ(t.clipboard().contents(), "mine");
}

TEST_F(PasteFixture, ExitAfterTheLastRestoreBeganDoesNothing) {
    t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
    paste(t, "hello", t.paste_context());
    t.finish_restores();
    t.clipboard().copy_from_other_app("theirs");
    inject::restore_clipboard_before_exit(t.app());
    EXPECT_FALSE(log.contains("inject: restoring the clipboard before exit"));
    EXPECT_EQ(t.clipboard().contents(), "theirs");
}

TEST_F(PasteFixture, ExitGivesUpWhenTheClipboardLockIsHeld750Ms) {
    paste(t, "hello", t.paste_context());
    t.machinery().clipboard_lock.lock();  // a clipboard operation still running
    auto [_, took] = on_clock(t, [&] {
        inject::restore_clipboard_before_exit(t.app());
        return 0;
    });
    EXPECT_NEAR(ms(took), 750, 3);
    EXPECT_TRUE(log.contains(
        "inject: exiting without restoring the clipboard — a clipboard operation was still running"));
    EXPECT_FALSE(log.contains("inject: restoring the clipboard before exit"));
    EXPECT_NE(t.clipboard().contents(), "mine");
    {
        std::lock_guard lock(t.machinery().saved_mu);
        EXPECT_EQ(t.machinery().saved_clipboard, "mine");
    }
    t.machinery().clipboard_lock.unlock();
    t.finish_restores();
}

}  // namespace
}  // namespace zelmapp::delivery_testing
