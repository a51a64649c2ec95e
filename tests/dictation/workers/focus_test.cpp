// Focused-control checks, the probe's answer and the editability probe.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "powermode/focus.h"
#include "dictation/workers/support.h"

namespace zelmapp::worker_testing {
namespace {

using namespace std::chrono_literals;
using platform::FocusedElement;
using platform::GuiThreadInfo;
using platform::sim::SimDesktopWindow;
using platform::sim::SimEditControl;
using powermode::EditabilityVerdict;
using powermode::FocusCheck;
using powermode::TargetKindTag;

// Two window trees: EDIT and CARET are children of APP, and OTHER_CONTROL is a child of
// OTHER_ROOT, which belongs to a different process. The zero used in the tables below means no
// window at all.
constexpr platform::WindowId APP = 100, EDIT = 101, CARET = 102, OTHER_ROOT = 200, OTHER_CONTROL = 201;
constexpr uint32_t PID = 1000, THREAD = 10;

// Builds both trees with APP in front, but gives no window a GUI thread. Until a test sets one,
// the thread of APP is unknown, and one test relies on exactly that.
struct Desk {
    TestApp t;
    Desk() {
        auto& d = t.sim.desktop();
        d.add_window(APP, SimDesktopWindow{0, PID, "Notepad"});
        d.add_window(EDIT, SimDesktopWindow{APP, PID, "Edit"});
        d.add_window(CARET, SimDesktopWindow{APP, PID, "Caret"});
        d.add_window(OTHER_ROOT, SimDesktopWindow{0, 2000, "Other"});
        d.add_window(OTHER_CONTROL, SimDesktopWindow{OTHER_ROOT, 2000, "Edit"});
        d.add_control(EDIT, SimEditControl{});
        d.set_image_path(PID, "C:\\Windows\\NOTEPAD.EXE");
        d.set_foreground(APP);
    }
    // Sets the caret and focus state for APP's thread, then reads it back through focused_window
    // and judges it with is_responsive, the two steps that the tests without a table call
    // directly.
    FocusCheck check(GuiThreadInfo info) {
        t.sim.desktop().set_gui_thread(APP, THREAD, info);
        return powermode::is_responsive(t.app(), powermode::focused_window(t.app(), APP));
    }
};

TEST(FocusCheck, Codes) {
    struct Case {
        std::string_view name;
        GuiThreadInfo info;
        std::function<void(platform::sim::SimDesktop&)> script;
        FocusCheck expected;
    };
    // Makes a script that changes how the edit control answers the dialog-code message. The outer
    // lambda copies error and code because it runs long after this call has returned.
    auto dialog = [](std::optional<std::string> error, uint32_t code = 0x89) {
        return [=](platform::sim::SimDesktop& d) {
            d.update_control(EDIT, [&](SimEditControl& c) {
                c.dialog_error = error;
                c.dialog_code = code;
            });
        };
    };
    // In each state the second value is the focused control and the third the caret's window. The
    // expected check carries the code and the control only where they are known. The replies 0x89
    // and 0x81 differ in the 0x08 bit alone, and that turns an edit control into something that is
    // not one. An error text that is neither a timeout nor a denial comes back as its number, here
    // 1400.
    const Case cases[] = {
        // The caret names the control; the refusal scripted on WM_GETDLGCODE shows no message went out.
        {"caret in the focused control", {APP, EDIT, EDIT}, dialog("5"), {FocusCheck::CaretInFocus, 0, EDIT}},
        {"caret, no focus", {APP, 0, CARET}, nullptr, {FocusCheck::CaretNoFocus}},
        {"caret elsewhere", {APP, EDIT, CARET}, nullptr, {FocusCheck::CaretElsewhere}},
        {"neither", {APP, 0, 0}, nullptr, {FocusCheck::NoCaretNoFocus}},
        {"focus under another root", {APP, OTHER_CONTROL, 0}, nullptr, {FocusCheck::FocusUnderOtherRoot}},
        {"an edit control", {APP, EDIT, 0}, nullptr, {FocusCheck::EditControl, 0x89, EDIT}},
        {"not an edit", {APP, EDIT, 0}, dialog(std::nullopt, 0x81), {FocusCheck::NotAnEdit, 0x81}},
        {"hung", {APP, EDIT, 0}, [](auto& d) { d.set_hung(EDIT, true); }, {FocusCheck::Hung}},
        {"timed out", {APP, EDIT, 0}, dialog(platform::DESKTOP_TIMEOUT), {FocusCheck::DialogCodeTimeout}},
        {"access denied", {APP, EDIT, 0}, dialog(platform::DESKTOP_ACCESS_DENIED), {FocusCheck::DialogCodeDenied}},
        {"another error", {APP, EDIT, 0}, dialog("1400"), {FocusCheck::DialogCodeError, 1400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new desk, so a control that was hung or rescripted in one case cannot
        // affect the next.
        Desk desk;
        if (c.script) c.script(desk.t.sim.desktop());
        EXPECT_EQ(desk.check(c.info), c.expected);
    }
}

// The order of the steps matters: the thread is unknown only until set_gui_thread runs, and the
// state can be marked unavailable only for a thread that has been named.
TEST(FocusCheck, WithoutWindowThreadOrState) {
    Desk desk;
    auto& app = desk.t.app();
    EXPECT_EQ(powermode::is_responsive(app, powermode::focused_window(app, 0)).code, FocusCheck::NoWindow);
    EXPECT_EQ(powermode::is_responsive(app, powermode::focused_window(app, APP)).code, FocusCheck::ThreadUnknown);
    desk.t.sim.desktop().set_gui_thread(APP, THREAD, {});
    desk.t.sim.desktop().gui_unavailable(THREAD);
    EXPECT_EQ(powermode::is_responsive(app, powermode::focused_window(app, APP)).code, FocusCheck::StateUnavailable);
}

TEST(FocusDescription, NamesAndThreads) {
    Desk desk;
    auto& d = desk.t.sim.desktop();
    d.set_gui_thread(APP, THREAD, {APP, EDIT, CARET});
    d.set_gui_thread(EDIT, THREAD, {APP, EDIT, CARET});
    d.set_gui_thread(CARET, 11, {});
    d.set_gui_thread(APP, THREAD, {APP, EDIT, CARET});
    auto desc = powermode::window_class_and_pid(desk.t.app(), powermode::focused_window(desk.t.app(), APP));
    // The image path was set in capitals with its folder; the description gives the bare file name
    // in lower case.
    EXPECT_EQ(desc.program, "notepad.exe");
    EXPECT_EQ(desc.window_class, "Notepad");
    EXPECT_EQ(desc.focus_class, "Edit");
    EXPECT_EQ(desc.caret_class, "Caret");
    // Zero means the control runs on the window's own thread, as the focus does here with thread
    // 10 on both sides. One means a different thread, as with the caret on thread 11.
    EXPECT_EQ(desc.focus_thread, 0);
    EXPECT_EQ(desc.caret_thread, 1);
    auto none = powermode::window_class_and_pid(desk.t.app(), powermode::focused_window(desk.t.app(), OTHER_ROOT));
    EXPECT_EQ(none.focus_thread, 255);  // no GUI state read
}

// The defaults describe an element of the foreground process without a text pattern, so a case
// names only what departs from that.
FocusedElement element(uint32_t type, std::string framework, FocusedElement::Value value,
                       FocusedElement::Text text = FocusedElement::Text::Absent, int64_t pid = PID) {
    return FocusedElement{type, pid, std::move(framework), value, text};
}

TEST(ProbeAnswer, MapsTheElementToOutcomeDetailsAndVerdict) {
    using V = FocusedElement::Value;
    using T = FocusedElement::Text;
    struct Case {
        std::string_view name;
        Result<std::optional<FocusedElement>> element;
        uint8_t outcome;
        EditabilityVerdict verdict;
    };
    // The outcome and the verdict are separate answers. An edit box keeps outcome 1 whether it is
    // writable, read-only or owned by another process, while the verdict goes from Editable 1 to
    // Editable 2 to CannotTell 4. A list is NotEditable 1 only without a text pattern; with one it
    // becomes CannotTell 5. A page body is ruled out only when its value is known to be read-only.
    const Case cases[] = {
        {"a writable edit box", element(50004, "Win32", V::Writable), 1, {EditabilityVerdict::Editable, 1}},
        {"an edit box with no Value pattern", element(50004, "Win32", V::Absent), 1, {EditabilityVerdict::Editable, 2}},
        {"a read-only edit box", element(50004, "Win32", V::ReadOnly), 1, {EditabilityVerdict::Editable, 2}},
        {"a Chrome page body", element(50030, "Chrome", V::ReadOnly, T::Present), 0,
         {EditabilityVerdict::NotEditable, 0}},
        {"a Chrome page body without a value", element(50030, "Chrome", V::Absent, T::Present), 0,
         {EditabilityVerdict::CannotTell, 5}},
        {"a file list", element(50008, "DirectUI", V::Absent), 2, {EditabilityVerdict::NotEditable, 1}},
        {"a desktop list item", element(50007, "Win32", V::ReadOnly), 3, {EditabilityVerdict::NotEditable, 1}},
        {"a list with text", element(50008, "Win32", V::Absent, T::Present), 2, {EditabilityVerdict::CannotTell, 5}},
        {"another process", element(50004, "Win32", V::Writable, T::Absent, 7), 1, {EditabilityVerdict::CannotTell, 4}},
        {"a negative process id", element(50004, "Win32", V::Writable, T::Absent, -1), 1,
         {EditabilityVerdict::CannotTell, 4}},
        {"a pane", element(50033, "XAML", V::Absent), 4, {EditabilityVerdict::CannotTell, 5}},
        {"no focused element", std::optional<FocusedElement>(), 5, {EditabilityVerdict::CannotTell, 3}},
        {"the service failed", fail("unavailable", "no"), 8, {EditabilityVerdict::CannotTell, 2}},
        {"read-only flag unreadable", element(50004, "Win32", V::ReadFails), 8, {EditabilityVerdict::CannotTell, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the process of the window in front, which the element's own
        // process id is compared with.
        auto answer = powermode::probe_answer(c.element, PID);
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(powermode::verdict_of(answer), c.verdict);
    }
    auto web = powermode::probe_answer(element(50030, "Chrome", V::ReadOnly, T::Present), PID);
    // The control type sits in the low bits and the flags are set above it, so one number carries
    // the whole answer.
    EXPECT_EQ(web.details, 50030u | powermode::DETAIL_TEXT_PATTERN | powermode::DETAIL_SAME_PROCESS |
                               powermode::DETAIL_VALUE_READ_ONLY);
    auto list = powermode::probe_answer(element(50008, "DirectUI", V::Absent), PID);
    // The framework's number takes the bits from the shift upwards. Shifting the rest away must
    // leave exactly 2 for DirectUI, which also shows that no flag reaches into that range.
    EXPECT_EQ(list.details >> powermode::DETAIL_FRAMEWORK_SHIFT, 2u);
    EXPECT_NE(list.details & powermode::DETAIL_VALUE_ABSENT, 0u);
    EXPECT_EQ(powermode::framework_kind("chrome"), 3);  // exact comparison
}

// A reason number means something only together with its kind: 0 gives a different sentence under
// Editable, NotEditable and NotAsked.
TEST(EditabilityVerdict, Sentences) {
    EXPECT_EQ((EditabilityVerdict{EditabilityVerdict::Editable, 0}).sentence(),
              "editable: the focused window is an editing control");
    EXPECT_EQ((EditabilityVerdict{EditabilityVerdict::NotEditable, 0}).sentence(),
              "not editable: a web page itself has the focus, read-only");
    EXPECT_EQ((EditabilityVerdict{EditabilityVerdict::CannotTell, 1}).sentence(),
              "cannot tell: an earlier probe has not come back, so none was sent");
    EXPECT_EQ((EditabilityVerdict{EditabilityVerdict::CannotTell, 4}).sentence(),
              "cannot tell: the focused element is not in the foreground application");
    EXPECT_EQ((EditabilityVerdict{EditabilityVerdict::NotAsked, 0}).sentence(), "not asked: a Power Mode profile matched");
    EXPECT_EQ((EditabilityVerdict{EditabilityVerdict::NotAsked, 1}).sentence(),
              "not asked: the foreground is not a foreign application");
}

// The probe tests share the process-wide in-flight flag: each one waits for
// its probe thread to finish before it ends.
struct ProbeDesk : Desk {
    ProbeDesk() {
        t.sim.desktop().set_gui_thread(APP, THREAD, {APP, 0, 0});  // no caret, no focus: the window system cannot tell
    }
    // The probe has to be released first, since a hung one would never clear the flag. The wait
    // counts real milliseconds and is bounded, so a broken probe cannot block the whole run. It
    // happens before the base class takes down the application that the probe thread uses.
    ~ProbeDesk() {
        t.sim.focus().release();
        for (int i = 0; i < 5000 && powermode::probe_in_flight().load(); ++i) std::this_thread::sleep_for(1ms);
    }
    // The question runs on its own thread because it waits on the simulated clock, which the test
    // thread has to be free to advance. The future of std::async also waits in its destructor, so
    // the call cannot outlive the desk it refers to.
    std::future<EditabilityVerdict> ask() {
        return std::async(std::launch::async,
                          [this] { return powermode::start_focus_probe(t.app(), false, TargetKindTag::AnotherApp); });
    }
};

TEST(FocusProbe, NotAskedForTerminalsOrOurOwnWindows) {
    ProbeDesk d;
    EXPECT_EQ(powermode::start_focus_probe(d.t.app(), true, TargetKindTag::AnotherApp),
              (EditabilityVerdict{EditabilityVerdict::NotAsked, 0}));
    for (auto kind : {TargetKindTag::OurPill, TargetKindTag::OurWindow, TargetKindTag::Taskbar, TargetKindTag::Unknown})
        EXPECT_EQ(powermode::start_focus_probe(d.t.app(), false, kind),
                  (EditabilityVerdict{EditabilityVerdict::NotAsked, 1}));
    // Being refused here means that no thread was started at all, not that an answer was thrown
    // away.
    EXPECT_EQ(d.t.sim.focus().probes_started(), 0);
}

TEST(FocusProbe, AWindowSystemAnswerNeedsNoProbe) {
    ProbeDesk d;
    // Replaces the state set by the constructor: with the caret in the focused control, the window
    // system's answer is enough.
    d.t.sim.desktop().set_gui_thread(APP, THREAD, {APP, EDIT, EDIT});
    EXPECT_EQ(powermode::start_focus_probe(d.t.app(), false, TargetKindTag::AnotherApp),
              (EditabilityVerdict{EditabilityVerdict::Editable, 0}));
    EXPECT_EQ(d.t.sim.focus().probes_started(), 0);
}

TEST(FocusProbe, AnAnswerInTimeIsMapped) {
    ProbeDesk d;
    d.t.sim.focus().set_focused(element(50008, "DirectUI", FocusedElement::Value::Absent));
    auto verdict = d.ask();
    // The clock is never advanced in this test, so the verdict can only come from the probe's
    // answer and not from the wait running out.
    EXPECT_EQ(verdict.get(), (EditabilityVerdict{EditabilityVerdict::NotEditable, 1}));
    EXPECT_EQ(d.t.sim.threads().spawned_names().back(), "uia-focus-probe");
}

TEST(FocusProbe, NoForegroundWindowOrARefusedThreadCannotTell) {
    ProbeDesk d;
    // A thread that cannot be started leads to the same reason, 2, as a service that fails.
    d.t.sim.threads().refuse("uia-focus-probe");
    EXPECT_EQ(powermode::start_focus_probe(d.t.app(), false, TargetKindTag::AnotherApp),
              (EditabilityVerdict{EditabilityVerdict::CannotTell, 2}));
    EXPECT_FALSE(powermode::probe_in_flight().load());  // cleared at once, so the next one may start
    d.t.sim.desktop().set_foreground(0);
    EXPECT_EQ(powermode::start_focus_probe(d.t.app(), false, TargetKindTag::AnotherApp),
              (EditabilityVerdict{EditabilityVerdict::CannotTell, 2}));
}

TEST(FocusProbe, AHungProbeTimesOutAndBlocksTheNextUntilItReturns) {
    ProbeDesk d;
    auto& probe = d.t.sim.focus();
    probe.set_focused(element(50004, "Win32", FocusedElement::Value::Writable));
    probe.hang();
    auto first = d.ask();
    // The caller must already be asleep on the simulated clock when time moves. If it moved
    // sooner, the caller would start its full wait afterwards and nothing would end it.
    ASSERT_TRUE(d.t.sim.clock().wait_for_sleepers(1));
    // The hang is not a sleep on the simulated clock, so the probe's arrival inside the service is
    // polled for in real time.
    for (int i = 0; i < 5000 && probe.probes_running() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(probe.probes_running(), 1);  // the probe thread is stuck inside the service
    d.t.sim.clock().advance(powermode::PROBE_WAIT);
    EXPECT_EQ(first.get(), (EditabilityVerdict{EditabilityVerdict::CannotTell, 0}));

    EXPECT_EQ(powermode::start_focus_probe(d.t.app(), false, TargetKindTag::AnotherApp),
              (EditabilityVerdict{EditabilityVerdict::CannotTell, 1}));
    EXPECT_EQ(probe.probes_started(), 1);  // no second thread

    // The flag belongs to the probe and not to the caller that gave up on it: only when the stuck
    // probe returns can the next question start a new one.
    probe.release();
    for (int i = 0; i < 5000 && powermode::probe_in_flight().load(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(powermode::probe_in_flight().load());
    EXPECT_EQ(d.ask().get(), (EditabilityVerdict{EditabilityVerdict::Editable, 1}));
}

TEST(FocusProbe, AnAnswerAfter250msIsTooLate) {
    ProbeDesk d;
    auto& probe = d.t.sim.focus();
    probe.set_focused(element(50004, "Win32", FocusedElement::Value::Writable));
    // The delay runs on the simulated clock and is 50 ms longer than the caller is willing to
    // wait.
    probe.answer_after(300ms);
    auto first = d.ask();
    ASSERT_TRUE(d.t.sim.clock().wait_for_sleepers(2));  // the caller's wait and the probe's delay
    d.t.sim.clock().advance(powermode::PROBE_WAIT);
    EXPECT_EQ(first.get(), (EditabilityVerdict{EditabilityVerdict::CannotTell, 0}));
    // The caller has left with its timeout, but the probe is still sleeping and still holds the
    // flag.
    EXPECT_TRUE(powermode::probe_in_flight().load());
    // 250 ms and these 50 ms make up the 300 ms delay, so the probe wakes, finishes and clears the
    // flag.
    d.t.sim.clock().advance(50ms);
    for (int i = 0; i < 5000 && powermode::probe_in_flight().load(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(powermode::probe_in_flight().load());
}

}  // namespace
}  // namespace zelmapp::worker_testing
