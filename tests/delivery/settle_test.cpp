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
    t.machinery().CLIPBOARD_LOCK.lock();  // a clipboard operation still running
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
        EXPECT_EQ(t.machinery().SAVED_CLIPBOARD, "mine");
    }
    t.machinery().CLIPBOARD_LOCK.unlock();
    t.finish_restores();
}

}  // namespace
}  // namespace zelmapp::delivery_testing
