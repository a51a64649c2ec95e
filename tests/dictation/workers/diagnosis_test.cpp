// The delivery diagnosis report and the brought-forward note.

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "dictation/diagnosis.h"

namespace zelmapp::worker_testing {
namespace {

using namespace std::chrono_literals;
using powermode::TargetKindTag;
using powermode::WindowClassification;

// A window as the classification describes it for the log.
WindowClassification described(powermode::WindowRelation relation, platform::WindowId window,
                                       platform::WindowId root, std::optional<std::string> window_class = std::nullopt) {
    // Only these four fields are set; the rest keep their defaults. A missing window_class stays
    // empty, which the report has to cope with.
    WindowClassification c;
    c.relation = relation;
    c.window = window;
    c.root = root;
    c.window_class = std::move(window_class);
    return c;
}
using powermode::WindowRelation;

// The time stamp is local time: pin the zone so the golden text is stable.
struct Utc {
    // tzset makes the C library read TZ again after the change. The setting belongs to the whole
    // process, so a test builds a Utc before it asks for any stamped text.
    Utc() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

const platform::WallTime STAMP = platform::WallTime(std::chrono::seconds(1735732800));  // 2025-01-01 12:00:00 UTC

// The baseline for the tests below, which change just the fields they are about. gesture and
// reclaim stay unset here, so the plain report shows the wording for no press and has no "bringing
// you back" line.
worker::ForegroundReport moved_report() {
    worker::ForegroundReport r;
    r.reason = "TargetMoved";
    r.session_id = 12;
    r.captured_kind = TargetKindTag::AnotherApp;
    // Window and root are the same, so the report prints the hwnd alone. The class is given on
    // purpose: the golden text must withhold it because the window belongs to another application.
    r.at_open = described(WindowRelation::AnotherApplication, 0x1234, 0x1234, "Notepad");
    r.kind_now = TargetKindTag::AnotherApp;
    // Here window and root differ, so the line also names the top-level window: 0x5678 and 0x9abc
    // come out as 0x00005678 and 0x00009abc, padded to eight digits.
    r.now = described(WindowRelation::AnotherApplication, 0x5678, 0x9abc, std::nullopt);
    r.aim = Aim::Observed;
    r.stamp = STAMP;
    return r;
}

// Compares the whole text, so spacing, line order and the closing newline count as much as the
// words.
TEST(Diagnosis, GoldenReportOfAnOrdinarySwitch) {
    Utc utc;
    EXPECT_EQ(worker::foreground_diagnosis(moved_report()),
              "[2025-01-01 12:00:00] session 12: text NOT typed — TargetMoved\n"
              "    last pill gesture : the pill has not been pressed since ZelmApp started\n"
              "    in front NOW      : another-app — a window belonging to another application [class withheld — not "
              "ours, hwnd 0x00005678, top-level 0x00009abc]\n"
              "    at session open   : a window belonging to another application [class withheld — not ours, hwnd "
              "0x00001234]\n"
              "    aimed at          : observed — the window in front when the session opened WAS the target  "
              "(another-app)\n"
              "    reading this      : NOT ZELMAPP — another application is in front, so this looks like an ordinary "
              "window switch rather than the pill bug\n");
}

TEST(Diagnosis, GestureAndReclaimLines) {
    Utc utc;
    auto r = moved_report();
    LastPillGesture record;
    // Two hours into the monotonic clock leaves room to subtract the age of a press without going
    // below zero.
    platform::MonoTime now = platform::MonoTime(std::chrono::hours(2));
    // With no press recorded there is no description; the report then falls back to the "has not
    // been pressed" wording seen in the golden text.
    EXPECT_FALSE(worker::describe_pill_gesture(record, now));
    // 2460 ms is 2.46 s and must read "2.5 s": the age is rounded to one decimal, since cutting it
    // off would give 2.4.
    record.last = LastPillGesture::Press{LastPillGesture::Kind::Body, now - 2460ms};
    r.gesture = worker::describe_pill_gesture(record, now);
    r.reclaim = "asked Windows to bring your window forward and it did not come — nothing typed";
    r.kind_now = TargetKindTag::OurPill;
    // For a window inside the pill the class is printed rather than withheld, and root 0x10
    // appears as the top-level window because it differs from 0x20.
    r.now = described(WindowRelation::InsidePill, 0x20, 0x10, "Chrome_WidgetWin_0");
    auto text = worker::foreground_diagnosis(r);
    EXPECT_NE(text.find("    last pill gesture : the pill BODY was pressed (a drag begins on mousedown) 2.5 s before "
                        "this\n"),
              std::string::npos);
    EXPECT_NE(text.find("    in front NOW      : our-pill — a child window INSIDE the pill (WebView2's browser view) "
                        "[class Chrome_WidgetWin_0, hwnd 0x00000020, top-level 0x00000010]\n"),
              std::string::npos);
    EXPECT_NE(text.find("    bringing you back : asked Windows to bring your window forward and it did not come — "
                        "nothing typed\n"),
              std::string::npos);
    EXPECT_NE(text.find("reading this      : CASE 1 or 2 — WebView2's child window"), std::string::npos);
    // Without a reclaim text the line is left out altogether, not printed with an empty value.
    EXPECT_EQ(moved_report().reclaim, std::nullopt);
    EXPECT_EQ(worker::foreground_diagnosis(moved_report()).find("bringing you back"), std::string::npos);
}

TEST(Diagnosis, CaseReadings) {
    Utc utc;
    struct Case {
        std::optional<Aim> aim;
        WindowRelation at_open, now;
        std::string_view starts;
    };
    // The rows fix which reading wins when several could apply. A Blind aim comes first, whatever
    // the windows were. Then the window at open decides if it was the pill or another ZelmApp
    // window, even though another application is in front now. Only after that does the present
    // window count. The Recovered row has the pill at open as well, yet it gets the reading for
    // the pill in front now, not CASE 3.
    const Case cases[] = {
        {Aim::Blind, WindowRelation::AnotherApplication, WindowRelation::AnotherApplication, "CASE 3 (BLIND) —"},
        {Aim::Blind, WindowRelation::PillTopLevel, WindowRelation::NoForeground, "CASE 3 (BLIND) —"},
        {Aim::Observed, WindowRelation::PillTopLevel, WindowRelation::AnotherApplication,
         "CASE 3 — the foreground was already the PILL"},
        {std::nullopt, WindowRelation::InsidePill, WindowRelation::AnotherApplication,
         "CASE 3 — the foreground was already the PILL"},
        {Aim::Observed, WindowRelation::OurOtherWindow, WindowRelation::AnotherApplication,
         "NOT THE PILL — one of ZelmApp's own windows"},
        {Aim::Recovered, WindowRelation::PillTopLevel, WindowRelation::PillTopLevel,
         "CASE 1 or 2 — the pill's own top-level window"},
        {Aim::Observed, WindowRelation::AnotherApplication, WindowRelation::OurOtherWindow,
         "NOT THE PILL — a different ZelmApp window"},
        {Aim::Observed, WindowRelation::AnotherApplication, WindowRelation::NoForeground, "NO WINDOW NAMED —"},
        {Aim::Observed, WindowRelation::AnotherApplication, WindowRelation::NotRecorded, "NO WINDOW NAMED —"},
    };
    for (const auto& c : cases) {
        // Only the aim and the two relations change; kind_now stays AnotherApp from the baseline
        // even in rows where the pill is in front, so the reading must follow the relation and not
        // the kind.
        auto r = moved_report();
        r.aim = c.aim;
        r.at_open.relation = c.at_open;
        r.now.relation = c.now;
        auto text = worker::foreground_diagnosis(r);
        auto at = text.find("    reading this      : ");
        ASSERT_NE(at, std::string::npos);
        // 24 is the length of the label searched for above: 4 spaces, 12 letters and space of
        // "reading this", 6 spaces, then a colon and a space. Only the start of the reading is
        // compared, and the full report is printed on a mismatch.
        EXPECT_EQ(text.substr(at + 24, c.starts.size()), c.starts) << text;
    }
    auto r = moved_report();
    // An absent aim is different from Blind: the line says nothing was recorded, but the target
    // kind still follows in brackets.
    r.aim.reset();
    EXPECT_NE(worker::foreground_diagnosis(r).find(
                  "aimed at          : not recorded — this session had no capture snapshot of its own  (another-app)"),
              std::string::npos);
}

TEST(Diagnosis, PillCoverNote) {
    Utc utc;
    // The note uses the same stamp and window wording as the report. No class was given here, and
    // the text still says it is withheld, so that phrase depends on whose window it is and not on
    // whether a class is known.
    EXPECT_EQ(worker::pill_cover_note(4, described(WindowRelation::AnotherApplication, 0x1234, 0x1234), STAMP),
              "[2025-01-01 12:00:00] session 4: your window was brought forward so this dictation could be typed\n"
              "    raised            : a window belonging to another application [class withheld — not ours, hwnd "
              "0x00001234] — the last window that was not ZelmApp's pill, and nothing but that pill had been in front "
              "since this dictation started\n"
              "    reading this      : NOT A FAILURE — the pill was covering your window and ZelmApp put it back "
              "before typing\n");
}

}  // namespace
}  // namespace zelmapp::worker_testing
