/*
 * Exercises application startup on a simulated platform, from reading the launch arguments to the
 * state that setup leaves behind. Most tests follow one path: a fresh TestApp gets its settings,
 * files, monitors or refused threads, run_setup is called, and then windows, events, log lines,
 * managed state or the disk are inspected. The preparation has to come before run_setup, because
 * setup acts on what it finds at that moment. Work that setup hands to threads is either awaited
 * with finish or polled for. The helpers rows and monitor build input whose expected outcome can
 * be worked out by hand.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dictation/inject_session.h"
#include "dictation/state.h"
#include "history/file_format.h"
#include "transforms/powermode.h"
#include "transforms/injection_gate.h"
#include "history/state.h"
#include "notes/state.h"
#include "settings/launch_at_login.h"
#include "app/setup.h"
#include "shell/sweep.h"
#include "shell/state.h"
#include "support.h"
#include "shell/redact.h"

namespace zelmapp::setup_testing {
namespace {

// The whole argument has to match, at whatever place it stands in the list: alone, or after the
// program path. Another case, a padding space, a single dash or an attached value each make it an
// ordinary argument.
TEST(Setup, SilentOnlyForTheExactArgument) {
    EXPECT_TRUE(lib::started_silent({"/opt/zelmapp", "--silent"}));
    EXPECT_TRUE(lib::started_silent({"--silent"}));
    for (const char* near : {"--Silent", "--SILENT", " --silent", "--silent ", "-silent", "--silent=1", "x--silent"})
        EXPECT_FALSE(lib::started_silent({near})) << near;
    // An empty argument list is valid input and means a normal, visible start.
    EXPECT_FALSE(lib::started_silent({}));
}

// A silent start still creates each window and merely leaves it hidden, so code that looks a
// window up by label works either way.
TEST(Setup, BuildsAllFiveWindowsHiddenWhenSilent) {
    TestApp t;
    ASSERT_TRUE(t.run_setup({"--silent"}));
    auto& fw = t.sim.framework();
    for (const char* label : {"main", "help", "notes", "overlay", "failure"}) {
        // This stops the test before the next line dereferences a window that was not created.
        ASSERT_TRUE(fw.has_window(label)) << label;
        EXPECT_FALSE(fw.window(label)->visible) << label;
    }
    t.finish();

    // The misspelled flag from the argument test now goes through the whole of setup: it does not
    // count as silent, so the main window is visible.
    TestApp shown;
    ASSERT_TRUE(shown.run_setup({"--Silent"}));
    EXPECT_TRUE(shown.sim.framework().window("main")->visible);
}

// The announcer runs on its own thread and reacts to a change in DeliveryVerdict. Opening session
// 5 makes that change and notify_all wakes whoever waits for it.
TEST(Setup, StartsTheDeliveryActivityAnnouncer) {
    TestApp t;
    ASSERT_TRUE(t.run_setup({"--silent"}));
    verdict::open_session(t.app().get<DeliveryVerdict>(), 5);
    t.app().get<DeliveryVerdict>().changed.notify_all();
    bool announced = false;
    // The event arrives from another thread at no fixed time, so it is polled for: at most 500
    // rounds of 10 ms, about five seconds, ending at the first event seen.
    for (int i = 0; i < 500 && !announced; ++i) {
        announced = !t.sim.framework().events_named("zelmapp://delivery-activity").empty();
        if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(announced);
}

// Of the three modes only "normal" leaves the main window unmaximized here. The help window is
// checked as well, since the setting must not spill over to other windows.
TEST(Setup, MainWindowModeDecidesWhetherMainOpensMaximized) {
    const std::pair<const char*, bool> cases[] = {{"normal", false}, {"auto", true}, {"maximized", true}};
    for (auto [mode, maximized] : cases) {
        // Each mode needs an app of its own, as the settings file is written before the setup that
        // reads it.
        TestApp t;
        write_file(t.settings_file(), nlohmann::json{{"settings_schema", 1}, {"main_window_mode", mode}}.dump());
        ASSERT_TRUE(t.run_setup());
        EXPECT_EQ(t.sim.framework().window("main")->maximized, maximized) << mode;
        EXPECT_FALSE(t.sim.framework().window("help")->maximized) << mode;
    }
}

// Checks what setup must leave for later code: the recorded main thread, and the chunk channel and
// history saver in the registry.
TEST(Setup, RecordsTheThreadAndTheWorkersState) {
    TestApp t;
    ASSERT_TRUE(t.run_setup());
    EXPECT_TRUE(lib::main_thread().has_value());
    EXPECT_TRUE(t.registry->contains<ChunkChannel>());
    EXPECT_TRUE(t.registry->contains<HistorySaver>());
}

// The windows setup identified are the ones delivery knows: a dictation with
// a note, or a text field of the main window, focused is typed there, and the
// pill or the main window without a field still refuse it.
TEST(Setup, DeliveryTypesIntoTheOwnWindowsItIdentified) {
    using Check = worker::TargetCheckKind;
    // A row names the window in front by its label. The text_field value is copied to both main
    // window flags, and an empty refusal means that the text must arrive.
    struct Case {
        const char* name;
        const char* front;
        bool text_field;
        std::optional<Check> refusal;  // none: typed
    };
    const Case cases[] = {
        {"a note", "notes", false, std::nullopt},
        {"the main window's search field", "main", true, std::nullopt},
        {"the main window without a text field", "main", false, Check::OurWindowHasFocus},
        {"the pill", "overlay", false, Check::PillHasFocus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        ASSERT_TRUE(t.run_setup({"--silent"}));
        auto& fw = t.sim.framework();
        auto& desk = t.sim.desktop();
        // The simulated desktop gets the framework's own handles, under this process's id. That
        // lets delivery match the window in front with the ones setup identified.
        for (const char* label : {"main", "notes", "overlay"})
            desk.add_window(fw.native_handle(label), {0, platform::sim::SimDesktop::OWN_PID, "ZelmAppWindow"});
        const platform::WindowId front = fw.native_handle(c.front);
        desk.set_foreground(front);
        // Both flags are globals that outlive the TestApp, so each case sets them before delivery.
        // The note case leaves them false and is still typed into: they matter for the main window
        // only.
        lib::MAIN_WINDOW_FOCUSED = c.text_field;
        lib::MAIN_WINDOW_TEXT_FIELD = c.text_field;

        // The capture describes the very window that is in front now: same root, same process,
        // same classification. A refusal can then come only from which of the own windows it is,
        // not from focus having moved.
        SessionCapture capture;
        capture.session_id = 3;
        capture.aim = Aim::Observed;
        capture.delivery = InjectMethod::Type;
        capture.trailing_space = false;
        capture.flags = aim_flag(Aim::Observed) | FLAG_TYPED;
        capture.foreground = powermode::classify_window(t.app(), front);
        capture.target = capture.foreground.kind;
        capture.root = front;
        capture.process_id = platform::sim::SimDesktop::OWN_PID;
        {
            // The lock covers just the assignment and is released at the end of this block, before
            // the delivery thread starts.
            auto& current = t.app().get<CaptureApp>();
            std::lock_guard lock(current.mu);
            current.capture = capture;
        }
        // The current session, the capture and the call below all have to carry the same number,
        // here 3.
        t.app().get<SessionId>().value = 3;

        std::atomic<bool> done{false};
        worker::DeliveryOutcome out;
        // Delivery sleeps on the simulated clock, so it runs on a thread of its own. Called from
        // here, it would block the only thread that moves that clock forward.
        std::thread deliver([&] {
            out = worker::inject_for_session(t.app(), 3, "hello", inject::BreakKind::None, inject::BreakKind::None,
                                             "row-1");
            done = true;
        });
        // Time advances by 1 ms only when the delivery thread is found asleep on the clock, which
        // keeps simulated time from running ahead of its work. The short real sleep between rounds
        // avoids a busy loop.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (t.sim.clock().sleeping(deliver.get_id())) t.sim.clock().advance(std::chrono::milliseconds(1));
        }
        // The plain variable out is written by the other thread; joining before it is read makes
        // that access free of a data race.
        deliver.join();
        // The keyboard may record the text in several pieces, so they are joined before the
        // comparison.
        std::string typed;
        for (const auto& piece : t.sim.keyboard().typed()) typed += piece;
        // A refusal has to do two things: report the check that stopped it, and leave the keyboard
        // untouched.
        if (c.refusal) {
            EXPECT_EQ(out.kind, worker::DeliveryOutcome::Kind::NotTyped);
            EXPECT_EQ(out.check.kind, *c.refusal);
            EXPECT_EQ(typed, "");
        } else {
            EXPECT_EQ(out.kind, worker::DeliveryOutcome::Kind::Delivered);
            EXPECT_EQ(typed, "hello");
        }
        // Puts the globals back so that tests running later in this process do not inherit a
        // focused text field.
        lib::MAIN_WINDOW_FOCUSED = false;
        lib::MAIN_WINDOW_TEXT_FIELD = false;
    }
}

// Two calls to choose_log_salt stand for two runs of the app. Equal tags for the same word show
// that both runs used the same salt, and the final read shows that a 16-byte file is kept byte for
// byte.
TEST(Setup, LogSaltOfSixteenBytesIsKeptAndFifteenIsLeftAlone) {
    TestApp t;
    auto& p = t.sim;
    auto salt_file = t.data_dir() / std::string(redact::LOG_SALT_FILE);
    std::string sixteen(16, '\x07');
    write_file(salt_file, sixteen);
    auto first = redact::choose_log_salt(p.files(), p.system(), p.clock(), t.data_dir());
    auto second = redact::choose_log_salt(p.files(), p.system(), p.clock(), t.data_dir());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(redact::salted_tag(first, "hello"), redact::salted_tag(second, "hello"));
    EXPECT_EQ(read_file(salt_file), sixteen);

    // A file cut short (15 bytes) is taken for an interrupted write: it gets
    // a whole salt, which then holds across runs.
    std::string fifteen(15, '\x09');
    write_file(salt_file, fifteen);
    // Recording starts here, so the last check covers only the short file. The first call has to
    // store a 16-byte salt and the second has to find it again, or the two tags would differ.
    LogRecorder log;
    auto a = redact::choose_log_salt(p.files(), p.system(), p.clock(), t.data_dir());
    auto b = redact::choose_log_salt(p.files(), p.system(), p.clock(), t.data_dir());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(redact::salted_tag(a, "hello"), redact::salted_tag(b, "hello"));
    EXPECT_EQ(read_file(salt_file).size(), 16u);
    EXPECT_FALSE(log.contains("redact: could not persist"));
}

// Row i has the text "row i" and the time 1000 + i, so position, text and age run together and the
// first row is the oldest. For example, rows(300) runs from "row 0" at 1000 to "row 299" at 1299.
std::vector<HistoryEntry> rows(std::size_t n) {
    std::vector<HistoryEntry> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].text = "row " + std::to_string(i);
        out[i].timestamp_ms = 1000 + i;
    }
    return out;
}

// With 300 rows stored and a limit of 200, the first 100 are dropped and "row 100" becomes the
// front. With history_unlimited set, the same history_size of 200 has no effect and all 300 stay.
TEST(Setup, LoadsHistoryDownToItsLimit) {
    for (bool unlimited : {false, true}) {
        TestApp t;
        write_file(t.settings_file(),
                   nlohmann::json{{"settings_schema", 1}, {"history_unlimited", unlimited}, {"history_size", 200}}.dump());
        write_file(t.data_dir() / "history.json", history::serialize_rows(rows(300)));
        ASSERT_TRUE(t.run_setup());
        auto& h = t.app().get<History>();
        // The rows are shared state, so they are read under the mutex. The lock is declared after
        // the app and therefore released before the app is destroyed.
        std::lock_guard lock(h.mu);
        ASSERT_EQ(h.rows.size(), unlimited ? 300u : 200u);
        // The oldest go first.
        EXPECT_EQ(h.rows.front()->text, unlimited ? "row 0" : "row 100");
    }
}

// Turning persistence off also removes what earlier runs stored. The file is looked for right
// after run_setup, so the removal has to be done by the time setup returns.
TEST(Setup, RemovesALeftoverHistoryWhenPersistenceIsOff) {
    TestApp t;
    write_file(t.settings_file(), nlohmann::json{{"settings_schema", 1}, {"persist_history", false}}.dump());
    write_file(t.data_dir() / "history.json", history::serialize_rows(rows(3)));
    ASSERT_TRUE(t.run_setup());
    EXPECT_FALSE(fs::exists(t.data_dir() / "history.json"));
}

// Takes the full size and the work area separately, because the fit uses both. The other fields
// keep their defaults.
platform::MonitorInfo monitor(uint32_t w, uint32_t h, uint32_t work_w, uint32_t work_h) {
    platform::MonitorInfo m;
    m.size = {w, h};
    m.work_size = {work_w, work_h};
    return m;
}

TEST(Setup, FitsTheNotesWindowToASmallerWorkArea) {
    TestApp t;
    // 920 by 680 at scale 1; the work area is lower than that, not narrower.
    t.sim.framework().set_monitors({monitor(1280, 700, 1280, 660)});
    ASSERT_TRUE(t.run_setup());
    auto notes = t.sim.framework().window("notes");
    // The height is cut from 680 to the 660 of the work area and the width stays 920. The position
    // centres the result on the full monitor: (1280 - 920) / 2 = 180 and (700 - 660) / 2 = 20.
    EXPECT_EQ(notes->size, (platform::PhysicalSize{920, 660}));
    EXPECT_EQ(notes->position, (platform::PhysicalPoint{180, 20}));
}

TEST(Setup, LeavesANotesWindowThatFits) {
    TestApp t;
    t.sim.framework().set_monitors({monitor(2560, 1440, 2560, 1400)});
    ASSERT_TRUE(t.run_setup());
    auto notes = t.sim.framework().window("notes");
    EXPECT_EQ(notes->size, (platform::PhysicalSize{920, 680}));
    // Nothing is cut here, and the centre is again that of the full monitor: (2560 - 920) / 2 =
    // 820 and (1440 - 680) / 2 = 380. Centring on the 1400 high work area would give 360.
    EXPECT_EQ(notes->position, (platform::PhysicalPoint{820, 380}));
}

// With no monitor reported there is nothing to measure against, so the window keeps its configured
// size and setup still succeeds.
TEST(Setup, NotesFitFailuresAreWarnings) {
    TestApp t;
    t.sim.framework().set_monitors({}, std::nullopt);
    LogRecorder log;
    ASSERT_TRUE(t.run_setup());
    EXPECT_TRUE(log.has("note window: no monitor to fit it to; keeping its configured size"));
}

// Each thread named here serves one feature, and losing it must cost no more than that feature.
// The chunk worker is not in the list, since its failure does end setup.
TEST(Setup, ThreadsThatCannotStartAreLoggedAndSetupGoesOn) {
    TestApp t;
    auto& threads = t.sim.threads();
    for (const char* name : {"zelmapp-foreground-memory", "zelmapp-recordings", "history-saver", "stats-saver",
                             "zelmapp-pill-topmost", "zelmapp-delivery-activity", "zelmapp-pill-hittest",
                             "zelmapp-vault-sweep", "zelmapp-update-cache-tidy", "autostart-first-run"})
        threads.refuse(name);
    LogRecorder log;
    ASSERT_TRUE(t.run_setup());
    EXPECT_TRUE(log.contains("recordings: no writer thread ("));
    EXPECT_TRUE(log.has("history: saver thread failed to spawn (spawn); saves stay synchronous"));
    EXPECT_TRUE(log.has("stats: saver thread failed to spawn (spawn); saves stay synchronous"));
    EXPECT_TRUE(log.contains("could not start the pill's always-on-top keeper ("));
    EXPECT_TRUE(log.contains("could not spawn the delivery-activity announcer ("));
    EXPECT_TRUE(log.contains("could not start the pill's hit-test keeper ("));
    EXPECT_TRUE(log.contains("startup sweep (notes vault): not run — thread spawn failed: "));
    EXPECT_TRUE(log.contains("update cache: the launch tidy did not start ("));
    EXPECT_TRUE(log.contains("launch_at_login: could not start the first-run registration ("));
    // The first-run outcome is settled as failed, without an event.
    auto& slot = t.app().get<FirstRunOutcome>();
    // Without the thread, setup itself has to fill in the outcome, or the slot would stay empty.
    // The assertion also guards the dereference on the next line.
    ASSERT_TRUE(slot.outcome.has_value());
    EXPECT_TRUE(slot.outcome->registration_error->starts_with("could not start the registration ("));
    EXPECT_TRUE(t.sim.framework().events_named("zelmapp://launch-at-login-settled").empty());
    EXPECT_TRUE(t.sim.framework().has_window("failure"));
}

// A copy started from the folder it was built in does not point the
// desktop's sign-in at that folder; an installed copy registers as before.
TEST(Setup, AFirstRunRegistersAtSignInOnlyAnInstalledCopy) {
    for (bool build_folder : {true, false}) {
        SCOPED_TRACE(build_folder ? "build folder" : "installed");
        TestApp t;
        // An empty CMakeCache.txt beside the executable is enough to mark a build folder. Both the
        // file and the path must be in place before setup looks at them.
        if (build_folder) {
            write_file(t.root.path() / "build" / "CMakeCache.txt", "");
            t.sim.system().set_executable_path(t.root.path() / "build" / "zelmapp");
        }
        LogRecorder log;
        ASSERT_TRUE(t.run_setup());
        // Registration happens on a thread of its own, so the app is finished before the result is
        // read.
        t.finish();
        EXPECT_EQ(t.sim.system().launch_at_login_registered(), !build_folder);
        EXPECT_EQ(log.has("launch_at_login: new profile, but this copy runs from its build folder — not registered at "
                          "sign-in (an installed copy registers itself)"),
                  build_folder);
        EXPECT_EQ(log.has("launch_at_login: new profile, registered at sign-in (the default)"), !build_folder);
    }
}

// The counterpart of the refused threads above: without this worker run_setup returns an error
// instead of logging a warning and going on.
TEST(Setup, AChunkWorkerThatCannotStartEndsSetup) {
    TestApp t;
    t.sim.threads().refuse("zelmapp-chunk-stt");
    auto done = t.run_setup();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message.starts_with("failed to spawn chunk-stt worker"));
}

TEST(Setup, ABlankNotesFolderSweepsTheDefaultOne) {
    TestApp t;
    // Three spaces count as no folder at all, so the sweep goes to the notes folder under the data
    // directory, where a leftover temporary file is planted.
    write_file(t.settings_file(), nlohmann::json{{"settings_schema", 1}, {"notes_dir", "   "}}.dump());
    write_file(t.data_dir() / "notes" / ".zelmapp-tmp" / "note.md.1.tmp", "x");
    ASSERT_TRUE(t.run_setup());
    t.finish();
    auto spawns = t.sim.threads().spawned_names();
    EXPECT_NE(std::find(spawns.begin(), spawns.end(), "zelmapp-vault-sweep"), spawns.end());
    EXPECT_FALSE(t.sim.framework().events_named("zelmapp://vault-loaded").empty());
}

TEST(Setup, FirstRunDecisionsAtTheEnd) {
    TestApp packaged;
    // With this probe result setup makes its decision without the registration thread: the log
    // line is there before finish is called, and the sign-in state is still unset afterwards.
    packaged.sim.system().set_package_probe(122);
    LogRecorder log;
    ASSERT_TRUE(packaged.run_setup());
    EXPECT_TRUE(log.has("launch_at_login: profile not stored, left off without registering (Unsupported)"));
    packaged.finish();
    EXPECT_FALSE(packaged.sim.system().launch_at_login_state());

    // The ordinary first run registers the app, mirrors that in LaunchAtLogin and announces it
    // exactly once. A registration thread that cannot start announces nothing.
    TestApp direct;
    ASSERT_TRUE(direct.run_setup());
    direct.finish();
    EXPECT_TRUE(direct.sim.system().launch_at_login_state());
    EXPECT_TRUE(direct.app().get<LaunchAtLogin>().enabled.load());
    EXPECT_EQ(direct.sim.framework().events_named("zelmapp://launch-at-login-settled").size(), 1u);
}

// The sweep's finding outlives setup and is read back through disk_leftovers_report. The warning
// opens with the sweep's name, followed by the file it is about.
TEST(Setup, ReportsThePreservedNotesBackupAsALeftover) {
    TestApp t;
    write_file(t.data_dir() / "zelmpad.json.migrated", "{}");
    ASSERT_TRUE(t.run_setup());
    auto report = lib::disk_leftovers_report(t.app());
    ASSERT_TRUE(report.warning.has_value());
    EXPECT_TRUE(report.warning->starts_with("startup sweep (app data): zelmpad.json.migrated: a pre-1.0 backup"));
}

}  // namespace
}  // namespace zelmapp::setup_testing
