// Delivering one session's text into the window in front, on the simulated
// desktop: the verdict on the window, bringing the target back, the
// editability question, the text's preparation and where it arrives.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include "dictation/links.h"
#include "delivery/paste_support.h"
#include "delivery/reclaim.h"
#include "powermode/focus.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "app/window_events.h"
#include "transforms/injection_gate.h"
#include "transforms/state.h"
#include "dictation/diagnosis.h"
#include "dictation/inject_session.h"

namespace zelmapp::inject_session_testing {
namespace {

using namespace delivery_testing;
using platform::FocusedElement;
using platform::sim::SimDesktop;
using Outcome = worker::DeliveryOutcome;
using Check = worker::TargetCheckKind;

// The first three windows are added under the application's own process and the taskbar under
// another one, which is how the classification can tell our windows from foreign ones.
constexpr WindowId PILL = 300, MAIN = 400, NOTES = 500, TASKBAR = 600;
// The first pair is a second top-level window of Notepad with its own edit control; the last one
// is a second control inside the first Notepad window. The late-chunk test needs both to tell
// "another window" from "another control".
constexpr WindowId NOTEPAD_SECOND = 110, NOTEPAD_SECOND_EDIT = 111, NOTEPAD_OTHER_EDIT = 102;
constexpr uint32_t TASKBAR_PID = 3000;
// The expected log lines and reports spell this number out as 7, and the late-chunk test uses the
// one after it as the newer session.
constexpr uint64_t SESSION = 7;

// The application on the simulated desktop: Notepad in front with its edit
// control focused, WordPad behind it, the pill, the main window, the notes
// window and the taskbar. Reports queued for the diagnostic log are kept.
struct Desk {
    TestApp t;
    LogRecorder log;
    std::mutex mu;
    std::vector<std::string> reports;
    // Stays true once a single report has been queued while the session gate was held, so one
    // check at the end covers every report of the test.
    bool queued_under_gate = false;

    // The time zone is fixed to UTC so that the time printed in the expected report is the same on
    // every machine. The window ids and the main window's flags live in process-wide state, so the
    // constructor sets them afresh and the destructor clears them for the next test.
    Desk() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        t.notepad();
        t.add_app(OTHER, OTHER_EDIT, OTHER_PID, OTHER_THREAD, "C:\\Program Files\\WordPad.EXE", "RichEdit20W");
        auto& d = t.desktop();
        d.add_window(PILL, {0, SimDesktop::OWN_PID, "Chrome_WidgetWin_1"});
        d.add_window(MAIN, {0, SimDesktop::OWN_PID, "Chrome_WidgetWin_1"});
        d.add_window(NOTES, {0, SimDesktop::OWN_PID, "Chrome_WidgetWin_1"});
        d.add_window(TASKBAR, {0, TASKBAR_PID, "Shell_TrayWnd"});
        d.set_image_path(TASKBAR_PID, "C:\\Windows\\explorer.exe");
        auto& gate = lib::injection_gate();
        gate.pill = PILL;
        gate.notes = NOTES;
        gate.main = MAIN;
        main_window_ready(false);
        // The clipboard starts with a text of the user's own, so the paste cases can check that it
        // comes back afterwards.
        t.clipboard().copy_from_other_app("mine");
        // The gate is tried from a second thread because try_lock on a std::mutex is undefined
        // when the calling thread already owns it. If the delivering thread holds the gate while
        // it reports, the attempt fails and the flag is set.
        t.app().get<DictationLinks>().report = [this](std::string entry) {
            // Another thread tries the gate, as a session opening would.
            bool free = false;
            std::thread([&] {
                std::unique_lock lock(t.app().get<SessionGate>().mu, std::try_to_lock);
                free = lock.owns_lock();
            }).join();
            std::lock_guard lock(mu);
            queued_under_gate = queued_under_gate || !free;
            reports.push_back(std::move(entry));
        };
    }
    // Releases and waits for the probe as well as clearing the globals: its in-flight flag is
    // shared by the process, and one left set would make the next test's question go unasked.
    ~Desk() {
        auto& gate = lib::injection_gate();
        gate.pill = 0;
        gate.notes = 0;
        gate.main = 0;
        main_window_ready(false);
        t.sim.focus().release();
        for (int i = 0; i < 5000 && powermode::probe_in_flight().load(); ++i) std::this_thread::sleep_for(1ms);
    }

    App& app() { return t.app(); }
    powermode::WindowClassification classify(WindowId w) { return powermode::classify_window(app(), w); }
    // Sets the window's focus flag and its text-field flag together; the tests here never need one
    // without the other.
    static void main_window_ready(bool ready) {
        lib::MAIN_WINDOW_FOCUSED = ready;
        lib::MAIN_WINDOW_TEXT_FIELD = ready;
    }

    // The capture of a session aimed at `target` (Notepad unless named).
    SessionCapture capture(Aim aim, InjectMethod mode = InjectMethod::Type, WindowId target = NOTEPAD,
                           uint64_t session = SESSION) {
        SessionCapture c;
        c.session_id = session;
        c.aim = aim;
        c.delivery = mode;
        c.trailing_space = false;
        // The flags have to agree with the aim and the delivery method stored beside them, so they
        // are derived from the same two arguments.
        c.flags = aim_flag(aim) | (mode == InjectMethod::Type ? FLAG_TYPED : 0);
        // A blind capture has no target at all and saw only the pill in front.
        if (aim == Aim::Blind) {
            c.foreground = classify(PILL);
        } else {
            c.target = classify(target).kind;
            // An observed session had the target itself in front. A recovered one saw the pill and
            // knows its target from elsewhere, so it gets a target but none of the window details
            // filled in below.
            c.foreground = aim == Aim::Observed ? classify(target) : classify(PILL);
        }
        // Only an observed capture carries the window, its process and, for Notepad, the focused
        // control. These are what later checks can compare the window in front with.
        if (aim == Aim::Observed) {
            c.root = target;
            c.process_id = t.desktop().process_id(target).value();
            if (target == NOTEPAD) c.focus = NOTEPAD_EDIT;
        }
        return c;
    }
    // Stores the capture and makes its session the current one. Text delivered for another session
    // number then counts as late.
    void open(const SessionCapture& c) {
        {
            auto& current = app().get<CaptureApp>();
            std::lock_guard lock(current.mu);
            current.capture = c;
        }
        app().get<SessionId>().value = c.session_id;
    }
    // The last-foreground memory names `target` in the generation the capture saw.
    void remember(WindowId target, SessionCapture& c) {
        auto& slot = app().get<LastForegroundSlot>();
        std::lock_guard lock(slot.mu);
        slot.value = target == NOTEPAD ? LastForegroundSlot::Value::Application : LastForegroundSlot::Value::OurWindow;
        slot.exe = target == NOTEPAD ? "notepad.exe" : "";
        slot.root = target;
        slot.generation = 41;
        // This changes the capture that was passed in, so remember has to run before open, which
        // stores a copy. Called the other way round, the stored capture would lack the generation
        // that the slot holds.
        c.foreground_generation = 41;
    }

    // Runs the delivery under on_clock and returns its outcome with the simulated time it took;
    // the callback lets a test change the world while the delivery waits. The breaks are given as
    // numbers: 0 for none, 1 for a new line and 2 for a blank line.
    template <class Each>
    std::pair<Outcome, platform::Duration> deliver_timed(const std::string& text, uint8_t lead, uint8_t trailing,
                                                          Each each, uint64_t session = SESSION) {
        return on_clock(
            t, [&] { return worker::inject_for_session(app(), session, text, inject::break_kind_of(lead),
                                                             inject::break_kind_of(trailing), "row-1"); }, each);
    }
    Outcome deliver(const std::string& text, uint8_t lead = 0, uint8_t trailing = 0, uint64_t session = SESSION) {
        return deliver_timed(text, lead, trailing, [] {}, session).first;
    }

    // Joins the pieces, because the tests care about the text and not about how many pieces it was
    // sent in.
    std::string typed() {
        std::string all;
        for (const auto& piece : t.keyboard().typed()) all += piece;
        return all;
    }
    std::string in_notepad() { return utf8(t.desktop().control_text_of(NOTEPAD_EDIT)); }
    // Everything that reached a program: its edit controls and the keystrokes.
    std::string arrived() { return typed() + in_notepad() + utf8(t.desktop().control_text_of(OTHER_EDIT)); }
    // Returns a copy made under the lock, so a test can look through it while the report callback
    // remains free to add more.
    std::vector<std::string> queued() {
        std::lock_guard lock(mu);
        return reports;
    }
    // The running count of the last unverified warning.
    std::optional<std::pair<std::string, int>> unverified_line() {
        // The first group is the moment in relation to the end of the recording, the second the
        // running count. Both wordings of the warning are accepted, and a test that cares which
        // one was used looks for it separately.
        static const std::regex line(
            R"(inject: (?:foreground detection failed|no window had the keyboard focus) — typed unverified \((.*)\); (\d+) unverified injection\(s\) this run)");
        std::optional<std::pair<std::string, int>> found;
        for (const auto& l : log.messages()) {
            std::smatch m;
            // Each match replaces the one before, so the newest line wins when several deliveries
            // were logged.
            if (std::regex_match(l, m, line)) found = std::pair{m[1].str(), std::stoi(m[2].str())};
        }
        return found;
    }
};

// The outcome of a text that was held back in full. It also fixes the number of typed characters
// at its default, so a partial delivery does not compare equal.
Outcome refused(Check kind) { return Outcome{Outcome::Kind::NotTyped, worker::TargetCheck{kind}, {}}; }
// An outcome left at its defaults means delivered, so comparing with it also requires that no
// refusal is recorded.
const Outcome DELIVERED{};

TEST(InjectForSession, TargetCheckByForegroundAimAndComparison) {
    struct Case {
        std::string_view name;
        WindowId front;
        Aim aim;
        bool main_ready = false;
        WindowId target = NOTEPAD;
        std::optional<Check> refusal;  // none: delivered
        bool unverified = false;
    };
    // An observed target is binding: with another application in front the text is refused. A
    // recovered or blind aim has no observed window to hold on to, so the text goes out and is
    // logged as unverified, as it is when nothing is in front. The pill and the taskbar refuse
    // because no earlier window is remembered to bring back. The main window takes text only when
    // it reports a text field and the session was not aimed elsewhere.
    const Case cases[] = {
        {"the target in front", NOTEPAD, Aim::Observed},
        {"the remembered target in front", NOTEPAD, Aim::Recovered},
        {"another application, observed", OTHER, Aim::Observed, false, NOTEPAD, Check::TargetMoved},
        {"another application, recovered", OTHER, Aim::Recovered, false, NOTEPAD, std::nullopt, true},
        {"another application, blind", OTHER, Aim::Blind, false, NOTEPAD, std::nullopt, true},
        {"nothing in front", 0, Aim::Observed, false, NOTEPAD, std::nullopt, true},
        {"the pill, nothing remembered", PILL, Aim::Observed, false, NOTEPAD, Check::PillHasFocus},
        {"the taskbar, nothing remembered", TASKBAR, Aim::Observed, false, NOTEPAD, Check::ShellHasFocus},
        {"the main window without a text field", MAIN, Aim::Blind, false, NOTEPAD, Check::OurWindowHasFocus},
        {"the ready main window, aimed elsewhere", MAIN, Aim::Observed, true, NOTEPAD, Check::OurWindowHasFocus},
        {"the ready main window, blind", MAIN, Aim::Blind, true, NOTEPAD, std::nullopt, true},
        {"the notes window, recovered", NOTES, Aim::Recovered, false, NOTEPAD, std::nullopt, true},
        {"the ready main window as the target", MAIN, Aim::Observed, true, MAIN},
        {"Notepad while the main window was the target", NOTEPAD, Aim::Observed, false, MAIN, Check::TargetMoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.open(d.capture(c.aim, InjectMethod::Type, c.target));
        // The window in front is chosen after the session was opened, as when the user switches
        // between speaking and delivery.
        d.t.desktop().set_foreground(c.front);
        Desk::main_window_ready(c.main_ready);
        Outcome out = d.deliver("hello");
        if (c.refusal) {
            EXPECT_EQ(out, refused(*c.refusal));
            EXPECT_EQ(d.arrived(), "");
            auto reports = d.queued();
            // A refusal over the window leaves exactly one report for the diagnostic log, while a
            // plain delivery leaves none.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find(fmt::format("session 7: text NOT typed — {}\n", worker::target_check_name(*c.refusal))),
                      std::string::npos);
            EXPECT_TRUE(d.log.contains(fmt::format("session 7 (current 7): text not typed — {} (captured ",
                                                   worker::target_check_name(*c.refusal))));
            // The report must be queued after the session gate is released, or a session that is
            // opening would have to wait for it.
            EXPECT_FALSE(d.queued_under_gate);
        } else {
            EXPECT_EQ(out, DELIVERED);
            // The helper joins the keystrokes and both edit controls, so a text that arrived by
            // two routes would read "hellohello" and fail.
            EXPECT_EQ(d.arrived(), "hello");
            EXPECT_EQ(d.unverified_line().has_value(), c.unverified);
            // With nothing in front the line says so, not that detection failed.
            if (c.unverified) {
                EXPECT_EQ(d.log.contains("inject: no window had the keyboard focus"), c.front == 0);
            }
            EXPECT_TRUE(d.queued().empty());
        }
    }
}

// The captured window in front again is judged by its window and process
// first: a program file that now reads otherwise (replaced while it runs) is
// still the target, a name or process that cannot be read is unknown, and
// the same handle owned by another process is another program.
TEST(InjectForSession, TheCapturedWindowIsJudgedByItsProcessBeforeItsName) {
    struct Case {
        std::string_view name;
        std::function<void(SimDesktop&)> change;
        std::optional<Check> refusal;  // none: delivered
        bool unverified = false;
    };
    // An unset refusal means the text is delivered. A changed file name alone passes without a
    // warning because window and process still match; an unreadable name or process also passes,
    // but as unverified. Only a window that now belongs to another process is refused.
    const Case cases[] = {
        {"its program file now reads otherwise",
         [](SimDesktop& d) { d.set_image_path(NOTEPAD_PID, "C:\\Windows\\notepad.exe.replaced"); }},
        {"its program's name cannot be read", [](SimDesktop& d) { d.set_image_path(NOTEPAD_PID, ""); }, std::nullopt,
         true},
        {"its process cannot be read", [](SimDesktop& d) { d.set_process_id_unreadable(NOTEPAD); }, std::nullopt, true},
        {"its handle now owned by another program",
         [](SimDesktop& d) { d.add_window(NOTEPAD, {0, OTHER_PID, "MainWindow"}); }, Check::TargetMoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        // The capture is made before the change is applied, so it still holds Notepad's original
        // process and program for the comparison.
        auto capture = d.capture(Aim::Observed);
        capture.group = "Terminals";  // keystrokes, each one checked
        d.open(capture);
        c.change(d.t.desktop());
        Outcome out = d.deliver("hello");
        if (c.refusal) {
            EXPECT_EQ(out, refused(*c.refusal));
            EXPECT_EQ(d.arrived(), "");
        } else {
            EXPECT_EQ(out, DELIVERED);
            EXPECT_EQ(d.arrived(), "hello");
            EXPECT_EQ(d.unverified_line().has_value(), c.unverified);
        }
    }
}

TEST(InjectForSession, ThePillInFrontIsMovedAsideAndTheTextTyped) {
    Desk d;
    auto c = d.capture(Aim::Observed);
    // The remembered window is what makes the difference from the table above, where the pill in
    // front meant a refusal.
    d.remember(NOTEPAD, c);
    d.open(c);
    d.t.desktop().set_foreground(PILL);
    EXPECT_EQ(d.deliver("hello"), DELIVERED);
    // The text has to be in Notepad's own control, which shows that the window was in front again
    // before anything was sent.
    EXPECT_EQ(d.in_notepad(), "hello");
    EXPECT_TRUE(d.log.contains("session 7: the pill had the foreground — your window was brought back to the front"));
    auto reports = d.queued();
    // Unlike an ordinary delivery, this one leaves a report although it succeeded: the pill
    // covering the target is worth a note of its own.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], worker::pill_cover_note(SESSION, d.classify(NOTEPAD), d.t.clock().wall_now()));
    EXPECT_FALSE(d.queued_under_gate);
}

// The sentence names the system that was asked, as the user knows it.
TEST(InjectForSession, AWindowThatWillNotComeBackIsReportedInTheSystemsName) {
    struct Case {
        const char* system;
        bool refuse;  // refused outright, else asked and never came
        const char* sentence;
    };
    const Case cases[] = {
        {"Windows", true, "Windows refused to bring your window forward — nothing typed"},
        {"Linux", true, "Linux refused to bring your window forward — nothing typed"},
        {"Windows", false, "asked Windows to bring your window forward and it did not come — nothing typed"},
        {"Linux", false, "asked Linux to bring your window forward and it did not come — nothing typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + (c.refuse ? " refused" : " did not come"));
        Desk d;
        d.t.sim.system().set_system_name(c.system);
        auto capture = d.capture(Aim::Observed);
        d.remember(NOTEPAD, capture);
        d.open(capture);
        d.t.desktop().set_foreground(PILL);
        // Exactly one of the two failures is switched on per case: either the request is refused,
        // or it is accepted and the window never comes.
        d.t.desktop().refuse_front(c.refuse);
        d.t.desktop().ignore_front(!c.refuse);
        EXPECT_NE(d.deliver("hello"), DELIVERED);
        EXPECT_EQ(d.in_notepad(), "");
        // The log and the report must carry the same sentence, so what the user reads agrees with
        // what the log says.
        EXPECT_TRUE(d.log.contains(std::string("session 7: the pill had the foreground — ") + c.sentence));
        auto reports = d.queued();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(std::string("    bringing you back : ") + c.sentence), std::string::npos)
            << reports[0];
    }
}

TEST(InjectForSession, TheMainWindowBroughtBackMustReportATextFieldWithin250Ms) {
    for (bool field_in_time : {true, false}) {
        SCOPED_TRACE(field_in_time);
        Desk d;
        auto c = d.capture(Aim::Observed, InjectMethod::Type, MAIN);
        // Here the window to bring back is our own, so being in front is not enough: it must also
        // report its text field before anything is typed.
        d.remember(MAIN, c);
        d.open(c);
        d.t.desktop().set_foreground(PILL);
        auto start = d.t.clock().now();
        // The flags are raised from the clock's callback once 100 ms of simulated time have
        // passed, or never in the second run.
        auto [out, took] = d.deliver_timed("hello", 0, 0, [&] {
            if (field_in_time && d.t.clock().now() - start >= 100ms) Desk::main_window_ready(true);
        });
        EXPECT_TRUE(d.log.contains("session 7: the pill had the foreground — your window was brought back to the front"));
        if (field_in_time) {
            EXPECT_EQ(out, DELIVERED);
            EXPECT_EQ(d.typed(), "hello");
            EXPECT_TRUE(d.log.contains("session 7: after the reclaim, the main window reports a text field"));
            EXPECT_GE(took, 100ms);
            // Well below the 250 ms limit, so the delivery went on soon after the field was
            // reported and did not sit out the whole wait.
            EXPECT_LT(took, 200ms);
        } else {
            EXPECT_EQ(out, refused(Check::OurWindowHasFocus));
            EXPECT_EQ(d.typed(), "");
            EXPECT_TRUE(d.log.contains("session 7: after the reclaim, the main window does not report a text field"));
            // The refusal may come neither early nor late: the wait has to use up its limit, give
            // or take one 10 ms step.
            EXPECT_GE(took, 240ms);
            EXPECT_LE(took, 250ms);
        }
    }
}

// The stop chord pressed in the main window: while its keys are down the
// shortcut's grab holds the keyboard and the window reports neither its
// focus nor its text field; they come back once the keys go up. The text
// waits for them for as long as the keys are held and a moment after, and
// no longer.
TEST(InjectForSession, TheMainWindowInFrontIsAwaitedWhileTheStopChordIsHeld) {
    struct Case {
        std::string_view name;
        platform::Duration held;      // the chord's keys down this long
        platform::Duration reported;  // the flags back this long after the keys went up; none: never
        bool delivered;
        platform::Duration least, most;
    };
    // The last two values bound the simulated time taken. When the flags never return, 600 ms of
    // held keys and about 250 ms of grace give some 850 ms. Keys held for 5 s do not stretch the
    // wait that far: it ends between 2000 and 2270 ms, so the wait for the keys has a bound of its
    // own.
    const Case cases[] = {
        {"the flags back as the keys go up", 600ms, 0ms, true, 600ms, 650ms},
        {"the flags back a moment after", 600ms, 150ms, true, 750ms, 800ms},
        {"no keys held, the flags back soon", 0ms, 100ms, true, 100ms, 150ms},
        {"the flags never back", 600ms, platform::Duration::max(), false, 840ms, 870ms},
        {"the keys held past the bound", 5s, 0ms, false, 2000ms, 2270ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.open(d.capture(Aim::Observed, InjectMethod::Type, MAIN));
        // The main window is already in front, so nothing has to be brought back and only the wait
        // for its flags is tested.
        d.t.desktop().set_foreground(MAIN);
        if (c.held > 0ms) d.t.keyboard().hold({true, true, false, false});
        auto start = d.t.clock().now();
        auto [out, took] = d.deliver_timed("hello", 0, 0, [&] {
            const auto since = d.t.clock().now() - start;
            if (since >= c.held) d.t.keyboard().hold({});
            // The comparison with max() has to come first: adding the held time to the largest
            // duration would overflow.
            if (c.reported != platform::Duration::max() && since >= c.held + c.reported) Desk::main_window_ready(true);
        });
        EXPECT_GE(took, c.least);
        EXPECT_LE(took, c.most);
        if (c.delivered) {
            EXPECT_EQ(out, DELIVERED);
            EXPECT_EQ(d.typed(), "hello");
            EXPECT_TRUE(d.log.contains("session 7: the main window in front reports a text field after "));
        } else {
            EXPECT_EQ(out, refused(Check::OurWindowHasFocus));
            EXPECT_EQ(d.typed(), "");
            EXPECT_TRUE(d.log.contains("session 7: the main window in front does not report a text field after "));
        }
    }
}

TEST(InjectForSession, AnotherApplicationInFrontGivesTheGoldenReport) {
    Desk d;
    d.open(d.capture(Aim::Observed));
    d.t.desktop().set_foreground(OTHER);
    EXPECT_EQ(d.deliver("hello"), refused(Check::TargetMoved));
    EXPECT_EQ(d.in_notepad(), "");
    // The handles are printed in hexadecimal: Notepad's window 100 is 0x64, and the other
    // application's window 200 is 0xc8. The class name of a foreign window is withheld.
    EXPECT_TRUE(d.log.contains(
        "session 7 (current 7): text not typed — TargetMoved (captured another-app — a window belonging to another "
        "application [class withheld — not ours, hwnd 0x00000064], focused another-app — a window belonging to another "
        "application [class withheld — not ours, hwnd 0x000000c8])"));
    auto reports = d.queued();
    ASSERT_EQ(reports.size(), 1u);
    // The report is compared as a whole, so any change in wording, spacing or line order has to be
    // made here too.
    EXPECT_EQ(reports[0],
              "[2025-01-01 00:00:00] session 7: text NOT typed — TargetMoved\n"
              "    last pill gesture : the pill has not been pressed since ZelmApp started\n"
              "    in front NOW      : another-app — a window belonging to another application [class withheld — not "
              "ours, hwnd 0x000000c8]\n"
              "    at session open   : a window belonging to another application [class withheld — not ours, hwnd "
              "0x00000064]\n"
              "    aimed at          : observed — the window in front when the session opened WAS the target  "
              "(another-app)\n"
              "    reading this      : NOT ZELMAPP — another application is in front, so this looks like an ordinary "
              "window switch rather than the pill bug\n");
    EXPECT_FALSE(d.queued_under_gate);
}

TEST(InjectForSession, ABlindSessionIsTypedUnverifiedAndCounted) {
    Desk d;
    // A blind session knows no target, so the text goes to whatever application is in front, here
    // WordPad.
    d.open(d.capture(Aim::Blind));
    d.t.desktop().set_foreground(OTHER);
    EXPECT_EQ(d.deliver("one"), DELIVERED);
    auto first = d.unverified_line();
    ASSERT_TRUE(first);
    // No end of the recording has been stored yet, and the warning says so instead of giving a
    // time.
    EXPECT_EQ(first->first, "still recording");
    {
        auto& end = d.app().get<SessionEnd>();
        std::lock_guard lock(end.mu);
        end.at = d.t.clock().now();
    }
    // The end was stored at the current simulated time, so this step is what becomes "2.5s" in the
    // next warning.
    d.t.clock().advance(2500ms);
    EXPECT_EQ(d.deliver("two"), DELIVERED);
    auto second = d.unverified_line();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, "2.5s after the recording ended");
    EXPECT_EQ(second->second, first->second + 1);  // the count runs for the whole process
    EXPECT_EQ(utf8(d.t.desktop().control_text_of(OTHER_EDIT)), "onetwo");
}

TEST(InjectForSession, ALateChunkIsTypedOnlyIntoTheVerySameWindowAndControl) {
    struct Case {
        std::string_view name;
        std::function<void(Desk&)> script;
        bool newer_delivered = false;
        bool handed_over = true;
        std::optional<std::string_view> why;  // none: typed
    };
    // The window stays the same, but both the focus and the caret move to a newly added edit
    // control inside it.
    auto focus_moves = [](Desk& d) {
        d.t.desktop().add_window(NOTEPAD_OTHER_EDIT, {NOTEPAD, NOTEPAD_PID, "Edit"});
        d.t.desktop().set_gui_thread(NOTEPAD, NOTEPAD_THREAD, {NOTEPAD, NOTEPAD_OTHER_EDIT, NOTEPAD_OTHER_EDIT});
    };
    // The new window shares Notepad's process, thread and program file, so only its handle tells
    // it from the captured one.
    auto second_window = [](Desk& d) {
        d.t.add_app(NOTEPAD_SECOND, NOTEPAD_SECOND_EDIT, NOTEPAD_PID, NOTEPAD_THREAD, "C:\\Windows\\notepad.exe", "Edit");
        d.t.desktop().set_foreground(NOTEPAD_SECOND);
    };
    const Case cases[] = {
        {"the same window, control and process", nullptr},
        {"the newer session delivered", nullptr, true, true, std::nullopt},
        {"focus on another control", focus_moves, false, true, "the same window, focus on a different control"},
        {"another window of Notepad", second_window, false, true, "a different window of that application"},
        {"no capture kept", nullptr, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        {
            // The handover holds what is left of session 7 after session 8 took over: its capture,
            // and whether the newer session has already delivered.
            auto& h = d.app().get<SessionHandover>();
            std::lock_guard lock(h.mu);
            if (c.handed_over) h.capture = d.capture(Aim::Observed);
            h.delivery_reached = c.newer_delivered;
            h.newest_delivered = c.newer_delivered ? SESSION + 1 : 0;
        }
        // Session 8 becomes the current one, while the delivery below still runs for session 7.
        // That is what makes its text late.
        d.open(d.capture(Aim::Observed, InjectMethod::Type, NOTEPAD, SESSION + 1));
        if (c.script) c.script(d);
        Outcome out = d.deliver("late");
        // All three conditions are needed: a capture to compare with, nothing delivered yet by the
        // newer session, and the same window and control in front.
        const bool typed = c.handed_over && !c.newer_delivered && !c.why;
        if (typed) {
            EXPECT_EQ(out, DELIVERED);
            EXPECT_EQ(d.in_notepad(), "late");
            EXPECT_TRUE(d.log.contains("session 7: late text typed while session 8 is current — the same window still in "
                                       "front, and session 8 has typed nothing yet"));
        } else {
            EXPECT_EQ(out, refused(Check::SupersededBySession));
            EXPECT_EQ(d.in_notepad() + d.typed(), "");
            // Only a mismatch of window or control names what is in front. The other two refusals
            // come with no such expectation.
            if (c.why) {
                EXPECT_TRUE(d.log.contains(fmt::format("session 7: late text not typed — in front is {}", *c.why)));
            }
        }
    }
}

// Notepad's window reports no focused control, so the probe is asked.
void leave_it_to_the_probe(Desk& d) { d.t.desktop().set_gui_thread(NOTEPAD, NOTEPAD_THREAD, {NOTEPAD, 0, 0}); }

// Lets the probe thread, which the clock does not drive, answer before time moves.
auto probe_answered(Desk& d) {
    return [&d] {
        // Until a probe has been started there is nothing to wait for, and returning at once lets
        // the clock go on.
        if (d.t.sim.focus().probes_started() == 0) return;
        for (int i = 0; i < 2000 && powermode::probe_in_flight().load(); ++i) std::this_thread::sleep_for(1ms);
    };
}

TEST(InjectForSession, AFocusedWebPageBodyIsNoTextField) {
    Desk d;
    d.open(d.capture(Aim::Observed));
    leave_it_to_the_probe(d);
    // The element belongs to Notepad's process, so it is not set aside as foreign; its read-only
    // value then leads to "not editable".
    d.t.sim.focus().set_focused(FocusedElement{50030, NOTEPAD_PID, "Chrome", FocusedElement::Value::ReadOnly,
                                               FocusedElement::Text::Present});
    auto [out, _] = d.deliver_timed("hello", 0, 0, probe_answered(d));
    EXPECT_EQ(out, refused(Check::NoTextField));
    EXPECT_EQ(d.typed() + d.in_notepad(), "");
    EXPECT_TRUE(d.log.contains("session 7: text field — not editable: a web page itself has the focus, read-only"));
    EXPECT_TRUE(d.log.contains("session 7: text not typed — not editable: a web page itself has the focus, read-only "
                               "(focused another-app — "));
    // A missing text field is no puzzle about the window in front, so unlike the refusals by
    // target check it queues no report.
    EXPECT_TRUE(d.queued().empty());
}

TEST(InjectForSession, AProbeStillOutCannotTellAndTheTextGoesAhead) {
    Desk d;
    d.open(d.capture(Aim::Observed));
    leave_it_to_the_probe(d);
    // Setting the shared flag by hand stands for the stuck probe, so no thread has to hang for
    // real.
    powermode::probe_in_flight() = true;  // an earlier probe that never came back
    Outcome out = d.deliver("hello");
    // The flag must be cleared again by hand, since no probe will do it: otherwise the desk's
    // destructor would wait out its full five seconds.
    powermode::probe_in_flight() = false;
    EXPECT_EQ(out, DELIVERED);
    EXPECT_TRUE(d.log.contains("session 7: text field — cannot tell: an earlier probe has not come back, so none was sent"));
    EXPECT_EQ(d.t.sim.focus().probes_started(), 0);
    // "Cannot tell" does not hold the text back; only a definite "not editable" does.
    EXPECT_EQ(d.typed(), "hello");
}

TEST(InjectForSession, ACancelledSessionIsDroppedSilently) {
    Desk d;
    d.open(d.capture(Aim::Observed));
    machine::remember_cancelled(d.app(), SESSION);
    // A cancelled session has an outcome of its own, apart from a refusal, and leaves only a log
    // line.
    EXPECT_EQ(d.deliver("hello"), Outcome{Outcome::Kind::Cancelled});
    EXPECT_EQ(d.typed() + d.in_notepad(), "");
    EXPECT_TRUE(d.queued().empty());
    EXPECT_TRUE(d.log.contains("inject (session 7): the session was cancelled — not typed"));
}

TEST(InjectForSession, TheTextIsPreparedForItsTargetAndArrives) {
    struct Case {
        std::string_view name;
        InjectMethod mode;
        bool terminal = false;
        bool trailing_space = false;
        std::string text;
        uint8_t lead = 0, trailing = 0;
        std::string arrives;  // in Notepad's control, or typed as keystrokes for a terminal
    };
    // In the terminal row the new line and the two spaces after it shrink to one space, and both
    // blank-line breaks are dropped. When pasting, the text is trimmed first; a trailing break
    // then takes the place of the trailing space, so "hello" with break 1 ends in a new line and
    // not in a space. An empty text with a trailing break still sends the break. Typed text
    // ignores both breaks and so keeps its space.
    const Case cases[] = {
        {"a terminal flattens and takes no breaks", InjectMethod::Type, true, false, "ls -la\n  | wc", 2, 2, "ls -la | wc"},
        {"a trailing space after the text", InjectMethod::Paste, false, true, "hello", 0, 0, "hello "},
        {"no trailing space after a break", InjectMethod::Paste, false, true, "hello", 0, 1, "hello\n"},
        {"a lead blank line", InjectMethod::Paste, false, false, "  hello ", 2, 0, "\n\nhello"},
        {"a break alone", InjectMethod::Paste, false, false, "", 0, 2, "\n\n"},
        {"typed text takes no breaks", InjectMethod::Type, false, true, "hello", 1, 1, "hello "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        auto capture = d.capture(Aim::Observed, c.mode);
        capture.trailing_space = c.trailing_space;
        if (c.terminal) {
            capture.group = "Terminals";
            capture.flags |= FLAG_TERMINAL;
        }
        d.open(capture);
        d.t.desktop().set_paste_reader(NOTEPAD, SimPasteReader{50ms, 1, NOTEPAD_PID, NOTEPAD});
        EXPECT_EQ(d.deliver(c.text, c.lead, c.trailing), DELIVERED);
        // Pasting goes through the clipboard, so the user's own text has to return. It may do so
        // after the delivery has finished, hence the wait with a limit.
        if (c.mode == InjectMethod::Paste) { EXPECT_TRUE(until_clipboard(d.t, "mine", 5s)); }
        if (c.terminal) {
            EXPECT_EQ(d.typed(), c.arrives);
            EXPECT_TRUE(d.log.contains("session 7: text field — not asked: a Power Mode profile matched"));
            // The logged length is that of the prepared text: 11 characters here, where the
            // dictated text had 13.
            EXPECT_TRUE(d.log.contains(fmt::format("inject: mode=Type, len={}, profile=matched", c.arrives.size())));
        } else {
            EXPECT_EQ(d.in_notepad(), c.arrives);
        }
    }
}

TEST(InjectForSession, TheCurrentSessionWithoutACaptureUsesTheGlobalSettings) {
    Desk d;
    {
        // No capture is opened in this test, so the delivery method has to come from these
        // settings. The scope frees their lock before the delivery reads them.
        auto& settings = d.app().get<InjectSettings>();
        std::lock_guard lock(settings.method_mu);
        settings.method = InjectMethod::Type;
    }
    EXPECT_EQ(d.deliver("hello"), DELIVERED);
    EXPECT_EQ(d.in_notepad(), "hello ");  // the global trailing space
    EXPECT_TRUE(d.log.contains("session 7 is the current one and has no capture snapshot — this should be impossible; its "
                               "text will be delivered on the global settings, with no per-application profile"));
    // Without a capture there is no target to compare with, so the delivery counts as unverified.
    EXPECT_TRUE(d.unverified_line());
}

TEST(InjectForSession, EmptyTextSendsNothing) {
    Desk d;
    // The paste method is chosen so that a count of zero paste chords proves that nothing was
    // sent.
    d.open(d.capture(Aim::Observed, InjectMethod::Paste));
    EXPECT_EQ(d.deliver(""), DELIVERED);
    // A lead break does not save a text that is only whitespace. It is skipped like the empty one,
    // and both still count as delivered.
    EXPECT_EQ(d.deliver(" \n ", 1, 0), DELIVERED);
    EXPECT_EQ(d.t.keyboard().paste_chords(), 0);
    EXPECT_TRUE(d.log.contains("inject: empty text — skipping"));
    EXPECT_TRUE(d.log.contains("inject: nothing but whitespace after trim — skipping"));
}

TEST(InjectForSession, AForegroundChangeMidDeliveryWithholdsTheRest) {
    Desk d;
    auto capture = d.capture(Aim::Observed);
    capture.group = "Terminals";  // keystrokes, one by one
    d.open(capture);
    // The other application comes to the front at the second character, so the check before the
    // next keystroke finds the wrong window and stops.
    d.t.desktop().switch_foreground_at_char(2, OTHER);
    // The two characters that went out are counted, so the card offers only the rest.
    Outcome partly = refused(Check::TargetMoved);
    partly.typed = 2;
    EXPECT_EQ(d.deliver("hello"), partly);
    // Only "he" went out. The remaining "llo" reached neither window, since the new one is not the
    // target.
    EXPECT_EQ(d.typed(), "he");
    EXPECT_TRUE(d.log.contains("session 7: foreground changed mid-injection — text withheld (TargetMoved; now another-app — "));
    auto reports = d.queued();
    ASSERT_EQ(reports.size(), 1u);
    // The heading says that the change came during the typing, which sets this report apart from a
    // refusal before the first character.
    EXPECT_NE(reports[0].find("session 7: text NOT typed — the foreground changed mid-injection — TargetMoved\n"),
              std::string::npos);
    EXPECT_FALSE(d.queued_under_gate);
}

}  // namespace
}  // namespace zelmapp::inject_session_testing
