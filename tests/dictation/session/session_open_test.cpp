// Opening a session: the target, its aim, the flags word and the capture records.
#include <future>

#include "dictation/session/support.h"

namespace zelmapp::testing_support {
namespace {

// Two Live sessions follow each other so closely that the older one's text is still undelivered
// when the newer one opens. Opening the newer replaces the record in CaptureApp, so a lookup by
// session id has to find the older one in the handover slot.
TEST_F(SessionTest, ALateLiveChunkOfTheOlderSessionFindsItsOwnCaptureAndFlags) {
    set_mode(DictationMode::Instant);
    add_app(0x3000, 703, "C:\\Windows\\System32\\cmd.exe");
    sim.desktop().set_foreground(0x3000);
    trigger();
    const uint64_t older = session();
    trigger();  // Live: idle at once, its last chunk still on its way
    ASSERT_EQ(state(), AppState::Idle);

    sim.desktop().set_foreground(WORD);
    trigger();
    const uint64_t newer = session();
    ASSERT_EQ(newer, older + 1);

    // The chunk worker looks the older session up now.
    auto late = machine::capture_for_session(app, older);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->session_id, older);
    EXPECT_EQ(late->target.exe, "cmd.exe");
    EXPECT_EQ(late->group, std::optional<std::string>("Terminals"));
    // A terminal is typed into even though no test setting asked for typing, and the aim is
    // carried in the same word. Each session keeps its own word, so the second one, for Word, has
    // neither bit.
    EXPECT_EQ(late->flags, FLAG_TERMINAL | FLAG_TYPED | aim_flag(Aim::Observed));
    auto current = machine::capture_for_session(app, newer);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->target.exe, "winword.exe");
    EXPECT_EQ(current->flags, aim_flag(Aim::Observed));  // pasted, punctuated
    EXPECT_EQ(handover()->session_id, older);
}

// The gate is held by another thread for the whole press, and the press must still open a session
// within two seconds of real time.
TEST_F(SessionTest, APressDuringADeliveryDoesNotWaitForTheSessionGate) {
    set_mode(DictationMode::Instant);
    sim.desktop().set_foreground(NOTEPAD);
    trigger();
    const uint64_t older = session();
    trigger();

    // A Live delivery of the older session holds the gate for its whole run.
    std::promise<void> holding, done;
    // The first promise tells the test that the gate is really held before it presses; the second
    // keeps it held until the time has been measured.
    std::thread delivery([&] {
        std::lock_guard gate(app.get<SessionGate>().mu);
        holding.set_value();
        done.get_future().wait();
        // Still findable after a newer session opened under it.
        auto capture = machine::capture_for_session(app, older);
        // The null check comes first in the condition, so a missing capture fails the test instead
        // of being dereferenced on this thread.
        EXPECT_TRUE(capture && capture->target.exe == "notepad.exe");
    });
    holding.get_future().wait();

    sim.desktop().set_foreground(WORD);
    const auto started = std::chrono::steady_clock::now();
    // The press runs on this, the main thread, while another thread moves the clock.
    std::atomic<bool> pressed{false};
    std::thread ticker([&] {
        while (!pressed.load()) {
            (void)paced_threads_asleep(1s);
            // The flag is read again after the wait, so a press that returned in the meantime gets
            // no further step of the clock.
            if (!pressed.load()) sim.clock().advance(STEP);
        }
    });
    // The press is posted and then pumped here rather than made through trigger(), because the
    // ticker above already moves the clock. Once the pump returns, the ticker can be stopped.
    ASSERT_TRUE(app.platform.framework.post_to_main([&] { machine::handle_trigger(app); }));
    sim.framework().pump_until_idle();
    pressed.store(true);
    ticker.join();
    const bool waited = std::chrono::steady_clock::now() - started > std::chrono::seconds(2);
    // This must come before the join, since the delivery thread ends only after the promise is
    // set.
    done.set_value();
    delivery.join();

    EXPECT_FALSE(waited);
    EXPECT_EQ(state(), AppState::Listening);
    EXPECT_EQ(session(), older + 1);
    EXPECT_EQ(capture_app()->target.exe, "winword.exe");
}

// Each row puts some windows in front, then presses with one of our own windows or the taskbar in
// front. The capture should name the last real target and say through its aim whether it was seen
// directly, recovered or not known.
TEST_F(SessionTest, OpeningFromThePillOrTheTaskbarRecoversTheLastApplication) {
    struct Row {
        const char* situation;
        std::vector<WindowId> before;  // what was in front before, in order
        WindowId at_press;
        powermode::TargetKindTag kind;
        std::string exe;
        Aim aim;
    };
    using K = powermode::TargetKindTag;
    // The last row shows that memory is not used when the main window itself is in front: Notepad
    // was seen before, yet the target is our window and the aim is Observed.
    const Row rows[] = {
        {"taskbar after notepad", {NOTEPAD}, TASKBAR, K::AnotherApp, "notepad.exe", Aim::Recovered},
        {"pill after word", {WORD}, PILL, K::AnotherApp, "winword.exe", Aim::Recovered},
        {"pill's view after our main window", {MAIN}, PILL_CHILD, K::OurWindow, "", Aim::Recovered},
        {"pill with nothing remembered", {}, PILL, K::Unknown, "", Aim::Blind},
        {"our main window itself", {NOTEPAD}, MAIN, K::OurWindow, "", Aim::Observed},
    };
    for (const auto& row : rows) {
        auto& slot = app.get<LastForegroundSlot>();
        {
            std::lock_guard lock(slot.mu);
            // Without this a row would inherit what the previous one remembered, and the row with
            // nothing remembered could find the main window of the row before it.
            slot.value = LastForegroundSlot::Value::Empty;
        }
        for (WindowId w : row.before) {
            // find_target is run here for what it remembers about the window in front; its result
            // is not needed.
            sim.desktop().set_foreground(w);
            (void)machine::find_target(app);
        }
        sim.desktop().set_foreground(row.at_press);
        trigger();
        auto capture = capture_app();
        ASSERT_TRUE(capture) << row.situation;
        EXPECT_EQ(capture->target.tag, row.kind) << row.situation;
        EXPECT_EQ(capture->target.exe, row.exe) << row.situation;
        EXPECT_EQ(capture->aim, row.aim) << row.situation;
        // The aim fills the top byte of the flags word, so shifting right by 24 bits must give the
        // same value as the capture's own field.
        EXPECT_EQ(capture->flags >> 24, static_cast<uint32_t>(row.aim)) << row.situation;
        if (row.aim != Aim::Observed) { EXPECT_FALSE(capture->root) << row.situation; }
        // Each row has to end idle, or the next press would stop this session instead of opening
        // one.
        while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); });
    }
}

// The whole word is compared, aim byte included, so a row that expects 0 also requires that an
// observed target adds no bits.
TEST_F(SessionTest, TheFlagsWordFollowsTheTargetAndTheSettings) {
    struct Row {
        const char* situation;
        std::string path;
        bool punctuation;
        std::vector<std::string> no_punctuation_apps;
        InjectMethod method;
        uint32_t flags;
        std::optional<std::string> group;
    };
    // Programs are matched by file name without regard to case: PowerShell.EXE counts as a
    // terminal and "SLACK.exe" in the list covers Slack.exe. A shared beginning is not enough, as
    // powershell_ise.exe shows. Terminals get the typed flag although their rows choose Paste.
    const Row rows[] = {
        {"PowerShell.EXE is a terminal", "C:\\x\\PowerShell.EXE", true, {}, InjectMethod::Paste,
         FLAG_TERMINAL | FLAG_TYPED, "Terminals"},
        {"powershell_ise.exe is not", "C:\\x\\powershell_ise.exe", true, {}, InjectMethod::Paste, 0, std::nullopt},
        {"GNOME's terminal is a terminal", "/usr/libexec/gnome-terminal-server", true, {}, InjectMethod::Paste,
         FLAG_TERMINAL | FLAG_TYPED, "Terminals"},
        {"Konsole is a terminal", "/usr/bin/konsole", true, {}, InjectMethod::Paste, FLAG_TERMINAL | FLAG_TYPED,
         "Terminals"},
        {"xterm is a terminal", "/usr/bin/xterm", true, {}, InjectMethod::Paste, FLAG_TERMINAL | FLAG_TYPED, "Terminals"},
        {"a text editor is not", "/usr/bin/gedit", true, {}, InjectMethod::Paste, 0, std::nullopt},
        {"punctuation off", "C:\\x\\notes.exe", false, {}, InjectMethod::Paste, FLAG_NO_PUNCTUATION, std::nullopt},
        {"listed as no-punctuation", "C:\\x\\Slack.exe", true, {"SLACK.exe"}, InjectMethod::Paste,
         FLAG_NO_PUNCTUATION, std::nullopt},
        {"typed by the setting", "C:\\x\\notes.exe", true, {}, InjectMethod::Type, FLAG_TYPED, std::nullopt},
    };
    // Both numbers are raised before use, so the first row gets window 0x7001 and process 7101,
    // and no two rows share a path.
    WindowId w = 0x7000;
    uint32_t pid = 7100;
    for (const auto& row : rows) {
        add_app(++w, ++pid, row.path);
        sim.desktop().set_foreground(w);
        // All three settings are written for every row and before the press, so none leaks in from
        // the row before.
        app.get<Punctuation>().enabled.store(row.punctuation);
        {
            auto& apps = app.get<NoPunctuationApps>();
            std::lock_guard lock(apps.mu);
            apps.apps = row.no_punctuation_apps;
        }
        {
            auto& inject = app.get<InjectSettings>();
            std::lock_guard lock(inject.method_mu);
            inject.method = row.method;
        }
        trigger();
        auto capture = capture_app();
        ASSERT_TRUE(capture);
        EXPECT_EQ(capture->flags, row.flags) << row.situation;
        EXPECT_EQ(capture->group, row.group) << row.situation;
        while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); });
    }
    // Punctuation on with no program name: kept.
    app.get<Punctuation>().enabled.store(true);
    sim.desktop().set_foreground(0);
    trigger();
    // Only the punctuation bit is tested, because with no window in front the aim bits may be set
    // too.
    EXPECT_EQ(capture_app()->flags & FLAG_NO_PUNCTUATION, 0u);
}

// The session opened as Polished, so its stop leads to Thinking; had it followed the changed
// setting, a Live stop would have gone to Idle.
TEST_F(SessionTest, SettingsChangedDuringADictationChangeNothingForIt) {
    trigger();  // Polished, frozen
    set_mode(DictationMode::Instant);
    // The fake does nothing, so the machine stays in Thinking long enough to be checked.
    app.get<DictationLinks>().transcription = [](App&, auto, auto, uint64_t) {};
    EXPECT_EQ(machine::stop_target_state(app), AppState::Thinking);
    trigger();
    EXPECT_EQ(state(), AppState::Thinking);
}

// Before any session the mode setting decides where a stop leads: Live to Idle, Polished to
// Thinking. Once a segment has been handed over, even a Polished session stops straight to Idle.
TEST_F(SessionTest, StopTargetBeforeAnySessionAndAfterASegmentWasHandedOver) {
    set_mode(DictationMode::Instant);
    EXPECT_EQ(machine::stop_target_state(app), AppState::Idle);  // no session yet: the setting
    set_mode(DictationMode::Flow);
    EXPECT_EQ(machine::stop_target_state(app), AppState::Thinking);

    trigger();
    {
        auto& handoff = app.get<SegmentHandoff>();
        std::lock_guard lock(handoff.mu);
        EXPECT_EQ(handoff.session_id, session());
        handoff.segment_sent = true;  // the listen worker handed a hold boundary over
    }
    trigger();
    EXPECT_EQ(state(), AppState::Idle);
    auto& handoff = app.get<SegmentHandoff>();
    std::lock_guard lock(handoff.mu);
    // The stop also records its decision in the same handoff record, which is why the lock above
    // is released before the press.
    EXPECT_TRUE(handoff.stop_decided);
}

TEST_F(SessionTest, GuardedTransitionRules) {
    // from == to is refused even in that state
    EXPECT_FALSE(machine::try_transition(app, AppState::Idle, AppState::Idle, StopReason::Explicit, 0));
    // The machine is in Idle, so a transition that claims to start from Listening is refused.
    EXPECT_FALSE(machine::try_transition(app, AppState::Listening, AppState::Idle, StopReason::Explicit, 0));
    // set_state to the current state: no event, no entry action
    machine::set_state(app, AppState::Idle);
    EXPECT_TRUE(state_events().empty());
    // keep leaves the stop reason, but writes the trailing silence
    {
        auto& t = app.get<SessionTrailingSilenceMs>();
        std::lock_guard lock(t.mu);
        // The seeded values differ from what the transition brings, which tells a write from a
        // value left alone: 700 must become 0, while Auto must survive Keep.
        t.ms = 700;
    }
    {
        auto& last = app.get<LastStopReason>();
        std::lock_guard lock(last.mu);
        last.reason = StopReason::Auto;
    }
    // This writes the state directly, so Typing's entry action and event do not run.
    force_state(AppState::Typing);
    ASSERT_TRUE(machine::try_transition(app, AppState::Typing, AppState::Idle, StopReason::Keep, 0));
    {
        auto& last = app.get<LastStopReason>();
        std::lock_guard lock(last.mu);
        EXPECT_EQ(last.reason, StopReason::Auto);
    }
    auto& t = app.get<SessionTrailingSilenceMs>();
    std::lock_guard lock(t.mu);
    EXPECT_EQ(t.ms, 0u);
}

// A stop requested by the listen side carries its session id, and one for another id leaves the
// current session recording.
TEST_F(SessionTest, AnAutoStopOfAnOlderSessionIsNotApplied) {
    trigger();
    const uint64_t id = session();
    audio::spawn_transition_helper(app, id + 5, AppState::Thinking, 300);
    ASSERT_TRUE(eventually([&] { return sim.framework().queued() == 0; }));
    sim.framework().pump_until_idle();
    EXPECT_EQ(state(), AppState::Listening);
    app.get<DictationLinks>().transcription = [](App&, auto, auto, uint64_t) {};
    audio::spawn_transition_helper(app, id, AppState::Thinking, 300);
    // Entering thinking joins the listen worker, which needs time to move.
    bool thinking = false;
    // eventually() pumps the main loop but does not move the clock, so it runs inside
    // while_advancing. The result is kept in a variable because an ASSERT in the lambda would
    // leave only the lambda.
    while_advancing([&] { thinking = eventually([&] { return state() == AppState::Thinking; }); });
    ASSERT_TRUE(thinking);
    auto& t = app.get<SessionTrailingSilenceMs>();
    std::lock_guard lock(t.mu);
    // The silence given to the helper is stored along with the accepted transition.
    EXPECT_EQ(t.ms, 300u);
}

}  // namespace
}  // namespace zelmapp::testing_support
