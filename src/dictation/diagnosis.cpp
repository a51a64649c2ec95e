/*
 * Builds the text blocks that inject_for_session reports when a text is withheld or a target was
 * raised from behind the pill. The caller gathers the facts first: describe_pill_gesture turns the
 * shared press record into an age, and the filled ForegroundReport goes to foreground_diagnosis.
 * Its closing line is chosen from how the session was aimed, what was in front at open and what is
 * in front now. The two formatting functions read neither app state nor the clock, so all facts
 * must be in their arguments.
 */
#include "dictation/diagnosis.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/guarded.h"

namespace zelmapp::worker {
namespace {

using powermode::WindowRelation;

// Printed in the machine's local time and to whole seconds, so two reports from the same second
// carry equal stamps.
std::string time_stamp(platform::WallTime stamp) {
    std::time_t t = std::chrono::system_clock::to_time_t(stamp);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(t));
}

std::string_view aim_sentence(const std::optional<Aim>& aim) {
    if (!aim) return "not recorded — this session had no capture snapshot of its own";
    switch (*aim) {
        case Aim::Observed: return "observed — the window in front when the session opened WAS the target";
        case Aim::Recovered:
            return "recovered — the PILL was in front when the session opened, so this session was aimed at the last "
                   "window that was not that pill instead";
        case Aim::Blind:
            return "blind — the PILL was in front when the session opened and no window that was not ZelmApp's had "
                   "been seen since launch, so there was nothing to aim at";
    }
    return "";
}

// The order of the tests decides the answer: how the session opened comes before what is in front
// now, since a wrong aim at the start accounts for a mismatch by itself. An observed session that
// opened on the pill and now has another application in front therefore reads CASE 3, not NOT
// ZELMAPP.
std::string_view case_sentence(const ForegroundReport& r) {
    if (r.aim == Aim::Blind)
        return "CASE 3 (BLIND) — the PILL was in front when the session OPENED and no window other than that pill had "
               "been seen since launch, so there was nothing to aim this session at";
    // A missing aim counts as observed here. For a session without a capture the delivery sets
    // at_open to NotRecorded, so neither test below matches and the present window decides. A
    // recovered session skips both tests, because its aim was already moved off the pill.
    bool observed = !r.aim || *r.aim == Aim::Observed;
    auto open = r.at_open.relation;
    if (observed && (open == WindowRelation::PillTopLevel || open == WindowRelation::InsidePill))
        return "CASE 3 — the foreground was already the PILL when the session OPENED and this session was NOT "
               "re-aimed, so the app it recorded as your target was wrong from the first frame";
    if (observed && open == WindowRelation::OurOtherWindow)
        return "NOT THE PILL — one of ZelmApp's own windows that you had clicked was in front when the session "
               "OPENED, so this session was aimed at that window and moving off it is an ordinary switch";
    switch (r.now.relation) {
        case WindowRelation::PillTopLevel:
            return "CASE 1 or 2 — the pill's own top-level window took the foreground (the native window-move loop "
                   "looks like this). The gesture line says which press";
        case WindowRelation::InsidePill:
            return "CASE 1 or 2 — WebView2's child window inside the pill took the foreground. The gesture line above "
                   "says which press did it";
        case WindowRelation::OurOtherWindow:
            return "NOT THE PILL — a different ZelmApp window (main, help or a note) is in front. Raising one of those "
                   "really is switching applications";
        case WindowRelation::AnotherApplication:
            return "NOT ZELMAPP — another application is in front, so this looks like an ordinary window switch rather "
                   "than the pill bug";
        case WindowRelation::NoForeground:
        case WindowRelation::NotRecorded: break;
    }
    return "NO WINDOW NAMED — the foreground could not be identified, so this entry cannot settle anything";
}

}  // namespace

std::optional<PillGestureReading> describe_pill_gesture(LastPillGesture& record, platform::MonoTime now) {
    std::optional<LastPillGesture::Press> press;
    // The press is copied out once, so the kind and the time used below belong to the same press
    // even if a new one is recorded meanwhile.
    press = Guarded(record).read(&LastPillGesture::last);
    if (!press) return std::nullopt;
    // A press recorded after the caller took `now` would give a negative age; it is reported as 0
    // ms instead.
    auto since = now > press->at ? std::chrono::duration_cast<std::chrono::milliseconds>(now - press->at)
                                 : std::chrono::milliseconds(0);
    return PillGestureReading{press->kind == LastPillGesture::Kind::Body, since};
}

std::string foreground_diagnosis(const ForegroundReport& r) {
    std::string out = fmt::format("[{}] session {}: {} — {}\n", time_stamp(r.stamp), r.session_id, r.headline, r.reason);
    if (!r.gesture) {
        out += "    last pill gesture : the pill has not been pressed since ZelmApp started\n";
    } else {
        std::string_view which = r.gesture->body ? "the pill BODY was pressed (a drag begins on mousedown)"
                                                 : "a pill BUTTON was pressed";
        // The age is kept in milliseconds and shown in seconds with one decimal, so 1340 ms reads
        // "1.3 s".
        out += fmt::format("    last pill gesture : {} {:.1f} s before this\n", which,
                           static_cast<double>(r.gesture->since.count()) / 1000.0);
    }
    out += fmt::format("    in front NOW      : {} — {}\n", powermode::target_kind_name(r.kind_now),
                       powermode::describe_window_for_log(r.now));
    out += fmt::format("    at session open   : {}\n", powermode::describe_window_for_log(r.at_open));
    out += fmt::format("    aimed at          : {}  ({})\n", aim_sentence(r.aim), powermode::target_kind_name(r.captured_kind));
    // Without a reclaim attempt the line is left out, so its absence tells the reader that none
    // was made.
    if (r.reclaim) out += fmt::format("    bringing you back : {}\n", *r.reclaim);
    // This stays after the gesture line, because some of the case sentences send the reader to
    // "the gesture line above".
    out += fmt::format("    reading this      : {}\n", case_sentence(r));
    return out;
}

// Uses the same header and column as foreground_diagnosis but none of the "text NOT typed"
// headlines, so a search of the log for those finds withheld texts and not these notes.
std::string pill_cover_note(uint64_t session_id, const powermode::WindowClassification& raised, platform::WallTime stamp) {
    std::string out = fmt::format("[{}] session {}: your window was brought forward so this dictation could be typed\n",
                                  time_stamp(stamp), session_id);
    out += fmt::format(
        "    raised            : {} — the last window that was not ZelmApp's pill, and nothing but that pill had "
        "been in front since this dictation started\n",
        powermode::describe_window_for_log(raised));
    out += "    reading this      : NOT A FAILURE — the pill was covering your window and ZelmApp put it back before "
           "typing\n";
    return out;
}

}  // namespace zelmapp::worker
