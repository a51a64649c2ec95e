// Whose window it is, the last-foreground memory and the recent applications.
#include "dictation/session/support.h"

namespace zelmapp::testing_support {
namespace {

using powermode::TargetKindTag;
using powermode::WindowRelation;

// One window and what classification should report for it. The exe is filled only for AnotherApp,
// and window_class only for our own windows; for the rest the class is withheld as nullopt.
struct ClassRow {
    const char* situation;
    WindowId window;
    TargetKindTag kind;
    std::string exe;
    WindowRelation relation;
    std::optional<std::string> window_class;
};

// Adds the awkward windows to the simulated desktop. In each add_window entry the first value is
// the parent, 0 for a top-level window, followed by the process id and the class.
class Classification : public SessionTest {
protected:
    Classification() {
        auto& d = sim.desktop();
        // A secondary taskbar, the tray overflow and its XAML host, each of explorer.
        d.add_window(0x310, {0, 900, "Shell_SecondaryTrayWnd"});
        d.add_window(0x320, {0, 900, "NotifyIconOverflowWindow"});
        d.add_window(0x330, {0, 900, "TopLevelWindowForOverflowXamlIsland"});
        // Its own class is not a taskbar class, so it counts as Taskbar only if classification
        // looks at the parent, 0x330.
        d.add_window(0x331, {0x330, 900, "Windows.UI.Composition.DesktopWindowContentBridge"});
        // A packaged application in its frame host, and an empty frame host.
        d.set_image_path(800, "C:\\Windows\\System32\\ApplicationFrameHost.exe");
        d.set_image_path(801, "C:\\Program Files\\WindowsApps\\Calc\\CalculatorApp.exe");
        d.add_window(0x400, {0, 800, "ApplicationFrameWindow"});
        // Process 801 differs from the host's 800, which is how the packaged program is told from
        // its frame: 0x400 must resolve to calculatorapp.exe.
        d.add_window(0x401, {0x400, 801, "Windows.UI.Core.CoreWindow"});
        d.add_window(0x402, {0x400, 800, "Windows.UI.Core.CoreWindow"});  // the host's own: skipped
        // The host's own child is listed first, so a lookup that simply took the first child would
        // miss the real application in 0x401.
        d.set_children(0x400, {0x402, 0x401});
        d.add_window(0x410, {0, 800, "ApplicationFrameWindow"});
        d.add_window(0x411, {0x410, 800, "Windows.UI.Core.CoreWindow"});
        // The only child belongs to process 800 as well, so no hosted program is found and the
        // window must be Unknown rather than applicationframehost.exe.
        d.set_children(0x410, {0x411});
        // Programs that cannot be named.
        d.add_window(0x500, {0, 990, "Unnamed"});  // no image path for pid 990
        d.add_window(0x510, {0, 991, "Blank"});
        d.set_image_path(991, "   ");
        d.add_window(0x520, {0, 702, "NoPid"});
        d.set_process_id_unreadable(0x520);
        d.add_window(0x530, {0, 992, "LongPath"});
        // The path is 3 + 300 + 4 = 307 characters long. The expected result is Unknown with an
        // empty exe, not a truncated name.
        d.set_image_path(992, "C:\\" + std::string(300, 'a') + ".exe");
        d.add_window(0x540, {0, 993, "Spaced"});
        // Covers forward slashes, spaces on both sides and upper case at once: the name must come
        // out as "my editor.exe", with the inner space kept.
        d.set_image_path(993, "/opt/Tools/  My Editor.EXE ");
    }
};

TEST_F(Classification, Table) {
    const ClassRow rows[] = {
        {"the pill", PILL, TargetKindTag::OurPill, "", WindowRelation::PillTopLevel, "ZelmAppPill"},
        {"inside the pill", PILL_CHILD, TargetKindTag::OurPill, "", WindowRelation::InsidePill, "Chrome_WidgetWin_1"},
        {"the main window", MAIN, TargetKindTag::OurWindow, "", WindowRelation::OurOtherWindow, "ZelmAppMain"},
        {"the taskbar", TASKBAR, TargetKindTag::Taskbar, "", WindowRelation::AnotherApplication, std::nullopt},
        {"a secondary taskbar", 0x310, TargetKindTag::Taskbar, "", WindowRelation::AnotherApplication, std::nullopt},
        {"the tray overflow", 0x320, TargetKindTag::Taskbar, "", WindowRelation::AnotherApplication, std::nullopt},
        {"inside the overflow's host", 0x331, TargetKindTag::Taskbar, "", WindowRelation::AnotherApplication,
         std::nullopt},
        {"notepad", NOTEPAD, TargetKindTag::AnotherApp, "notepad.exe", WindowRelation::AnotherApplication, std::nullopt},
        {"upper-case program file", WORD, TargetKindTag::AnotherApp, "winword.exe", WindowRelation::AnotherApplication,
         std::nullopt},
        {"a packaged app in the frame host", 0x400, TargetKindTag::AnotherApp, "calculatorapp.exe",
         WindowRelation::AnotherApplication, std::nullopt},
        {"a frame host hosting only itself", 0x410, TargetKindTag::Unknown, "", WindowRelation::AnotherApplication,
         std::nullopt},
        {"no program file", 0x500, TargetKindTag::Unknown, "", WindowRelation::AnotherApplication, std::nullopt},
        {"a blank program file", 0x510, TargetKindTag::Unknown, "", WindowRelation::AnotherApplication, std::nullopt},
        {"no process id", 0x520, TargetKindTag::Unknown, "", WindowRelation::AnotherApplication, std::nullopt},
        {"a path past the buffer", 0x530, TargetKindTag::Unknown, "", WindowRelation::AnotherApplication,
         std::nullopt},
        {"a trimmed name", 0x540, TargetKindTag::AnotherApp, "my editor.exe", WindowRelation::AnotherApplication,
         std::nullopt},
    };
    for (const auto& row : rows) {
        // Relation is checked apart from kind because they answer different questions: the taskbar
        // and an unnameable program differ in kind, yet both are AnotherApplication.
        auto c = powermode::classify_window(app, row.window);
        EXPECT_EQ(c.kind.tag, row.kind) << row.situation;
        EXPECT_EQ(c.kind.exe, row.exe) << row.situation;
        EXPECT_EQ(c.relation, row.relation) << row.situation;
        EXPECT_EQ(c.window_class, row.window_class) << row.situation;
    }
}

TEST_F(Classification, BeforeThePillIsRecordedOurWindowsAreAllOurOwn) {
    // Zero stands for no pill recorded. The pill's window is then still recognised as ours, but
    // not as the pill.
    lib::injection_gate().pill.store(0);
    auto c = powermode::classify_window(app, PILL);
    EXPECT_EQ(c.kind.tag, TargetKindTag::OurWindow);
    EXPECT_EQ(c.relation, WindowRelation::OurOtherWindow);
    // A pill whose process cannot be read is still the pill.
    lib::injection_gate().pill.store(PILL);
    // The gate holds the pill again, so the child is matched through its window and not through
    // its process, which can no longer be read.
    sim.desktop().set_process_id_unreadable(PILL_CHILD);
    EXPECT_EQ(powermode::classify_window(app, PILL_CHILD).relation, WindowRelation::InsidePill);
}

// The text for a foreign window must leave out its class and program while keeping the handles, so
// a log line can still be followed.
TEST_F(Classification, LogDescriptionsNeverNameAnotherProgram) {
    // 0x401 is a child of 0x400, so both handles are printed. The main window below is its own
    // top-level window, and its line has just one.
    auto other = powermode::describe_window_for_log(powermode::classify_window(app, 0x401));
    EXPECT_EQ(other, "a window belonging to another application [class withheld — not ours, hwnd 0x00000401, "
                     "top-level 0x00000400]");
    EXPECT_EQ(powermode::describe_window_for_log(powermode::classify_window(app, MAIN)),
              "another ZelmApp window (main, help or a note) [class ZelmAppMain, hwnd 0x00000200]");
    EXPECT_EQ(powermode::describe_window_for_log(powermode::nothing_in_front()),
              "nothing — no window had the foreground");
}

TEST_F(Classification, ForegroundSnapshotReadsTheFocusedControlInsideTheRoot) {
    // The edit control is a child of the Notepad window, so focus on it counts as being inside the
    // root.
    sim.desktop().add_window(0x1001, {NOTEPAD, 701, "Edit"});
    sim.desktop().set_gui_thread(NOTEPAD, 55, platform::GuiThreadInfo{NOTEPAD, 0x1001, 0x1001, 4});
    sim.desktop().set_foreground(NOTEPAD);
    auto snap = powermode::foreground_snapshot(app);
    EXPECT_TRUE(snap.found);
    EXPECT_EQ(snap.focus, 0x1001u);
    EXPECT_TRUE(snap.focus_inside_root);
    EXPECT_EQ(snap.process_id, 701u);

    // The foreground window stays the same; only the focus is lost. The new snapshot must report
    // no focus rather than repeat 0x1001.
    sim.desktop().gui_unavailable(55);  // the GUI state cannot be read
    snap = powermode::foreground_snapshot(app);
    EXPECT_FALSE(snap.focus_inside_root);
    EXPECT_FALSE(snap.focus);

    sim.desktop().set_foreground(0);
    snap = powermode::foreground_snapshot(app);
    EXPECT_FALSE(snap.found);
    EXPECT_EQ(snap.classification.relation, WindowRelation::NoForeground);
}

// The memory's rules, step by step: what is in front → value and generation.
TEST_F(SessionTest, ForegroundMemoryGenerationRules) {
    // It shares process 701 with the first Notepad window, so the exe is the same and only the
    // window differs.
    sim.desktop().add_window(0x1100, {0, 701, "AppWindow"});  // a second Notepad window
    struct Step {
        const char* situation;
        WindowId front;
        LastForegroundSlot::Value value;
        std::string exe;
        uint64_t generation;
    };
    using V = LastForegroundSlot::Value;
    // The generation rises when a different window is remembered, and on each look that finds
    // nothing in front, even twice running (3, then 4). The pill and the taskbar leave both value
    // and generation alone. With nothing in front the old exe stays: winword.exe survives
    // generations 3 and 4, until one of our windows clears it at 5.
    const Step steps[] = {
        {"an application", NOTEPAD, V::Application, "notepad.exe", 1},
        {"the same window again", NOTEPAD, V::Application, "notepad.exe", 1},
        {"the pill", PILL, V::Application, "notepad.exe", 1},
        {"the taskbar", TASKBAR, V::Application, "notepad.exe", 1},
        {"another application", WORD, V::Application, "winword.exe", 2},
        {"nothing in front", 0, V::Application, "winword.exe", 3},
        {"nothing in front still", 0, V::Application, "winword.exe", 4},
        {"one of our windows", MAIN, V::OurWindow, "", 5},
        {"the same window of ours", MAIN, V::OurWindow, "", 5},
        {"notepad", NOTEPAD, V::Application, "notepad.exe", 6},
        {"notepad's second window", 0x1100, V::Application, "notepad.exe", 7},
    };
    for (const auto& step : steps) {
        // A front of 0 means no foreground window; it has no root, so an empty optional is passed
        // instead of a zero handle.
        auto c = step.front ? powermode::classify_window(app, step.front) : powermode::nothing_in_front();
        std::optional<WindowId> root;
        if (step.front) root = c.root;
        auto r = aim::remember_foreground(app, c.kind, root, c.relation);
        EXPECT_EQ(r.value, step.value) << step.situation;
        EXPECT_EQ(r.exe, step.exe) << step.situation;
        EXPECT_EQ(r.generation, step.generation) << step.situation;
    }
    // An unknown program with a root counts as nothing rememberable.
    auto r = aim::remember_foreground(app, powermode::TargetKind{TargetKindTag::Unknown}, 0x77, WindowRelation::AnotherApplication);
    // The last step left generation 7, so this one makes 8, while the remembered exe stays.
    EXPECT_EQ(r.generation, 8u);
    EXPECT_EQ(r.exe, "notepad.exe");

    auto& slot = app.get<LastForegroundSlot>();
    {
        // The inner scope ends the lock before remember_foreground is called again.
        std::lock_guard lock(slot.mu);
        slot.generation = std::numeric_limits<uint64_t>::max();
    }
    r = aim::remember_foreground(app, powermode::TargetKind{TargetKindTag::Unknown}, std::nullopt,
                                 WindowRelation::NoForeground);
    // Adding one to the largest value would wrap to 0 and make a newer memory look older, so the
    // counter has to stay where it is.
    EXPECT_EQ(r.generation, std::numeric_limits<uint64_t>::max());  // saturates
}

TEST_F(SessionTest, TheWatcherRemembersEveryHalfSecondAndKeepsTheAppBehindThePill) {
    sim.desktop().set_foreground(NOTEPAD);
    aim::start_foreground_memory(app);
    aim::start_foreground_memory(app);  // once per process
    // The watcher must be asleep on the simulated clock before time is advanced, or ticks could be
    // missed and the generation below would vary.
    ASSERT_TRUE(thread_asleep(aim::WATCHER_THREAD));
    sim.desktop().set_foreground(PILL);
    // Ten ticks with the pill in front must change nothing, so the generation is still 1 from the
    // seed.
    sim.clock().advance(5s);
    sim.desktop().set_foreground(0);
    sim.clock().advance(1s);  // two ticks with nothing in front
    auto& slot = app.get<LastForegroundSlot>();
    {
        std::lock_guard lock(slot.mu);
        EXPECT_EQ(slot.exe, "notepad.exe");
        EXPECT_EQ(slot.generation, 3u);  // the seed, then the two empty ticks
    }
    // The flag is set before the clock moves, so the tick that follows finds it.
    slot.stop->store(true);
    sim.clock().advance(500ms);
    aim::stop_foreground_memory(app);
    std::size_t watchers = 0;
    // Adds 1 for each matching name, which shows that the second start call spawned no further
    // thread.
    for (const auto& name : sim.threads().spawned_names()) watchers += name == aim::WATCHER_THREAD;
    EXPECT_EQ(watchers, 1u);
}

TEST_F(SessionTest, WatcherRefusedLeavesTheSeedAsTheOnlyMemory) {
    // Refused before the start call, so the spawn fails and the value checked below can come only
    // from the look taken at launch.
    sim.threads().refuse(aim::WATCHER_THREAD);
    sim.desktop().set_foreground(WORD);
    aim::start_foreground_memory(app);
    EXPECT_TRUE(log.has("aim: could not start the foreground watcher (spawn) — only the window in front at launch "
                        "will be available to recover a session opened from the pill"));
    auto& slot = app.get<LastForegroundSlot>();
    std::lock_guard lock(slot.mu);
    EXPECT_EQ(slot.exe, "winword.exe");
}

TEST_F(SessionTest, RecentAppsKeepTheNewestEightWithoutRepeats) {
    // Runs one short session with the given program in front. Each call uses a new window and
    // process id, so a repeated program can be recognised only by its name. The session is
    // cancelled, not completed, and the program is still recorded.
    auto dictate_into = [&](const std::string& exe) {
        static WindowId next = 0x9000;
        static uint32_t pid = 7000;
        ++next;
        ++pid;
        add_app(next, pid, "C:\\Apps\\" + exe);
        sim.desktop().set_foreground(next);
        trigger();
        while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); });
    };
    // Returns a copy taken under the lock, so the comparisons run without holding it.
    auto recent = [&] {
        auto& r = app.get<RecentApps>();
        std::lock_guard lock(r.mu);
        return r.apps;
    };
    dictate_into("alpha.exe");
    dictate_into("beta.exe");
    // Names are compared without regard to case, and a repeat moves to the front: beta, alpha
    // becomes alpha, beta, with the lower-case spelling stored.
    dictate_into("ALPHA.exe");
    EXPECT_EQ(recent(), (std::vector<std::string>{"alpha.exe", "beta.exe"}));
    // Nine more programs make eleven names in all. The newest eight stay, so p1, alpha and beta
    // drop off the end.
    for (int i = 1; i <= 9; ++i) dictate_into("p" + std::to_string(i) + ".exe");
    EXPECT_EQ(recent(), (std::vector<std::string>{"p9.exe", "p8.exe", "p7.exe", "p6.exe", "p5.exe", "p4.exe",
                                                  "p3.exe", "p2.exe"}));
}

}  // namespace
}  // namespace zelmapp::testing_support
