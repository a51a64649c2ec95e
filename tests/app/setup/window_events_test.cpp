/*
 * Sends window, focus and exit events through the application's handlers on the simulated desktop
 * and checks visibility, the stored main-window mode, the focus flag and the history file. The
 * fixture runs the full setup first, connects lib::on_window_event and empties the event queue.
 * Window tests then raise an event, pump the queue and only after that look at the result. The
 * exit tests connect lib::on_run_event themselves, and one of them steps the simulated clock from
 * the test thread while the exit waits on another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "delivery/clipboard_state.h"
#include "history/file_format.h"
#include "history/persist.h"
#include "app/window_events.h"
#include "support.h"

namespace zelmapp::setup_testing {
namespace {

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(t.run_setup());
        fw().set_window_event_handler([this](const std::string& label, const platform::WindowEvent& event) {
            return lib::on_window_event(t.app(), label, event);
        });
        // Handles what setup itself raised, so that those events do not mix with the ones a test
        // sends.
        fw().pump_until_idle();
    }
    platform::sim::SimFramework& fw() { return t.sim.framework(); }
    MainWindowMode mode() {
        auto& m = t.app().get<MainWindowModeState>();
        std::lock_guard lock(m.mu);
        return m.mode;
    }
    void set_mode(MainWindowMode mode) {
        auto& m = t.app().get<MainWindowModeState>();
        std::lock_guard lock(m.mu);
        m.mode = mode;
    }
    // A row in memory only: nothing asks the saver to write it.
    void add_history_row(const std::string& text) {
        auto& h = t.app().get<History>();
        std::lock_guard lock(h.mu);
        HistoryEntry row;
        row.text = text;
        row.timestamp_ms = 5;
        h.rows.push_back(std::make_shared<const HistoryEntry>(row));
    }
    // A save ends in a rename over settings.json, so renames count saves. Setup may have saved
    // already, which is why tests compare two readings rather than expect a fixed number.
    std::size_t settings_saves() { return t.sim.files().count(platform::sim::FileOp::RenameOver, "settings.json"); }

    TestApp t;
};

TEST_F(WindowEvents, ClosingTheUserWindowsHidesThem) {
    for (const char* label : {"main", "help", "notes"}) {
        ASSERT_TRUE(fw().show_window(label));
        ASSERT_TRUE(fw().user_close(label));
        fw().pump_until_idle();
        // Asserted, not just expected, because the next line dereferences the window.
        ASSERT_TRUE(fw().has_window(label)) << label;
        EXPECT_FALSE(fw().window(label)->visible) << label;
        // Showing it again proves that the close hid the window and did not destroy it.
        EXPECT_TRUE(fw().show_window(label)) << label;
    }
}

TEST_F(WindowEvents, ClosingThePillOrTheFailureCardNeverDestroysThem) {
    ASSERT_TRUE(fw().show_window("failure"));
    ASSERT_TRUE(fw().user_close("failure"));
    ASSERT_TRUE(fw().user_close("overlay"));
    fw().pump_until_idle();
    ASSERT_TRUE(fw().has_window("failure"));
    EXPECT_FALSE(fw().window("failure")->visible);
    EXPECT_TRUE(fw().has_window("overlay"));
    // The card can be shown again.
    EXPECT_TRUE(fw().show_window("failure"));
}

TEST_F(WindowEvents, AFailedHideKeepsTheWindowOnScreen) {
    ASSERT_TRUE(fw().show_window("help"));
    // With the hide failing, the window has to stay visible and usable, and the log has to give
    // the reason.
    fw().fail_op("hide", Error::make("denied"));
    LogRecorder log;
    fw().user_close("help");
    fw().pump_until_idle();
    EXPECT_TRUE(fw().window("help")->visible);
    EXPECT_TRUE(log.has("help window hide failed, staying on screen: denied"));
}

TEST_F(WindowEvents, ClosingMainRecordsItsShape) {
    // The close turns Normal into Maximized when the window is maximized, but leaves Auto alone,
    // since Auto already covers that shape. A window that is not maximized gives Normal from any
    // mode. Settings are saved only when the mode changes: Auto and not maximized becomes Normal
    // and saves, while Normal and not maximized does not.
    struct Case {
        MainWindowMode before;
        bool maximized;
        MainWindowMode after;
        bool saved;
    } cases[] = {
        {MainWindowMode::Normal, true, MainWindowMode::Maximized, true},
        {MainWindowMode::Auto, true, MainWindowMode::Auto, false},
        {MainWindowMode::Maximized, true, MainWindowMode::Maximized, false},
        {MainWindowMode::Auto, false, MainWindowMode::Normal, true},
        {MainWindowMode::Maximized, false, MainWindowMode::Normal, true},
        {MainWindowMode::Normal, false, MainWindowMode::Normal, false},
    };
    for (const auto& c : cases) {
        set_mode(c.before);
        ASSERT_TRUE(fw().show_window("main"));
        {
            // Shape the window without a resize event.
            fw().set_minimised("main", false);
        }
        fw().user_resize("main", c.maximized);
        fw().pump_until_idle();
        // The resize may itself have changed and saved the mode. Restoring the starting mode, and
        // counting saves only from here, leaves the close as the sole cause of what is checked.
        set_mode(c.before);
        auto before = settings_saves();
        fw().user_close("main");
        fw().pump_until_idle();
        EXPECT_EQ(mode(), c.after);
        EXPECT_EQ(settings_saves() > before, c.saved);
    }
}

TEST_F(WindowEvents, ClosingAMinimizedMainRecordsNothing) {
    set_mode(MainWindowMode::Normal);
    // A minimized window does not show the shape it will return to, so the close has to leave the
    // stored mode as it is.
    fw().set_minimised("main", true);
    LogRecorder log;
    fw().user_close("main");
    fw().pump_until_idle();
    EXPECT_EQ(mode(), MainWindowMode::Normal);
}

TEST_F(WindowEvents, ResizesFollowTheShapeAfterTheFirstOne) {
    // Setup opened main maximized (Auto); the first readable resize only records it.
    auto saves = settings_saves();
    fw().user_resize("main", true);
    fw().pump_until_idle();
    EXPECT_EQ(settings_saves(), saves);
    EXPECT_EQ(mode(), MainWindowMode::Auto);
    fw().user_resize("main", false);
    fw().pump_until_idle();
    EXPECT_EQ(mode(), MainWindowMode::Normal);
    // Maximizing again gives Maximized, not Auto: once the user has changed the shape, the mode
    // follows the user.
    fw().user_resize("main", true);
    fw().pump_until_idle();
    EXPECT_EQ(mode(), MainWindowMode::Maximized);
    auto saved = nlohmann::json::parse(read_file(t.settings_file()));
    EXPECT_EQ(saved["main_window_mode"], "maximized");
}

TEST_F(WindowEvents, FocusOfMainOnlyIsTracked) {
    fw().user_focus("main", true);
    fw().pump_until_idle();
    EXPECT_TRUE(lib::MAIN_WINDOW_FOCUSED.load());
    fw().user_focus("notes", true);
    fw().pump_until_idle();
    // Focus on another window does not clear the flag; it drops only with main's own loss of
    // focus, below.
    EXPECT_TRUE(lib::MAIN_WINDOW_FOCUSED.load());
    fw().user_focus("main", false);
    fw().pump_until_idle();
    EXPECT_FALSE(lib::MAIN_WINDOW_FOCUSED.load());
}

// The clipboard is dealt with before the history is written: while a
// clipboard operation still holds the lock, the exit waits (up to 750 ms) and
// nothing is saved; once the restore gives up, the history follows.
TEST_F(WindowEvents, ExitRestoresTheClipboardThenSavesTheHistory) {
    add_history_row("kept at exit");
    const auto history_file = t.data_dir() / "history.json";
    auto saved = [&] { return read_file(history_file).find("kept at exit") != std::string::npos; };
    fw().set_run_event_handler([this](platform::RunEvent e) { lib::on_run_event(t.app(), e); });

    auto& clipboard = t.app().get<ClipboardMachinery>();
    // Holding the lock on the test thread plays the part of a clipboard operation still in
    // progress.
    clipboard.clipboard_lock.lock();
    LogRecorder log;
    auto& clock = t.sim.clock();
    // Read before the exit thread starts. Other threads may already be asleep on the clock, so one
    // more sleeper than now means that the exit has begun its wait.
    const auto waiting = clock.sleepers() + 1;
    std::atomic<bool> done{false};
    // The exit blocks until its handler is done, so it needs its own thread while this one moves
    // the clock.
    std::thread exiting([&] {
        fw().exit_app();
        done = true;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(waiting, std::chrono::seconds(30)));
    // 700 ms is still under the 750 ms limit, so the exit has to be waiting and the history
    // unwritten.
    clock.advance(std::chrono::milliseconds(700));
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(saved());
    // The restore gives up at 750 ms; move on until the exit has finished.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Five steps of 10 ms bring the simulated time from 700 to 750 ms. The short real sleep lets
    // the exit thread run, and the real 30-second limit ends the loop if the exit does not finish.
    while (!done && std::chrono::steady_clock::now() < give_up) {
        clock.advance(std::chrono::milliseconds(10));
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    exiting.join();
    // Released only after the join, so the restore had no chance to get the lock during the whole
    // exit.
    clipboard.clipboard_lock.unlock();
    EXPECT_TRUE(log.has(diag::Level::Warn,
                        "inject: exiting without restoring the clipboard — a clipboard operation was still running"));
    EXPECT_TRUE(saved());
}

TEST_F(WindowEvents, ExitWithNothingToRestoreSavesAtOnce) {
    add_history_row("kept at exit");
    fw().set_run_event_handler([this](platform::RunEvent e) { lib::on_run_event(t.app(), e); });
    // Runs on the test's own thread, and the clock is not advanced, so with the clipboard lock
    // free the save must not depend on a simulated wait.
    fw().exit_app();
    EXPECT_NE(read_file(t.data_dir() / "history.json").find("kept at exit"), std::string::npos);
}

}  // namespace
}  // namespace zelmapp::setup_testing
