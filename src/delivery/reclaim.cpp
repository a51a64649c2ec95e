/*
 * Decides whether the window a dictation was aimed at may be raised again, raises it and waits to
 * see it in front. restore_target_foreground first compares the caller's classifications with a
 * copy of LastForegroundSlot, and a mismatch ends it before the desktop is asked anything. The
 * window itself is then checked, as it may have closed, been minimised or changed since. Only
 * after that comes the raise, with polling for up to 250 ms.
 */
#include "delivery/reclaim.h"

#include <algorithm>
#include <cctype>

#include "shell/app.h"
#include "transforms/state.h"

namespace zelmapp::reclaim {
namespace {

using Tag = powermode::TargetKindTag;
using namespace std::chrono_literals;

// Compares byte by byte, ignoring case; the casts are needed because tolower is undefined for
// negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string report_sentence(ReclaimOutcome outcome, std::string_view system) {
    const std::string name(system);
    switch (outcome) {
        case ReclaimOutcome::Reclaimed: return "your window was brought back to the front";
        case ReclaimOutcome::NotInFrontInTime:
            return "asked " + name + " to bring your window forward and it did not come — nothing typed";
        case ReclaimOutcome::Refused: return name + " refused to bring your window forward — nothing typed";
        case ReclaimOutcome::WindowGone: return "the window this dictation was aimed at has closed or is hidden";
        case ReclaimOutcome::WindowMinimised:
            return "the window this dictation was aimed at is minimized, and ZelmApp will not un-minimize a window you put away";
        case ReclaimOutcome::WindowChanged: return "the window this dictation was aimed at is no longer the window it was";
        case ReclaimOutcome::NotNeeded: return "not attempted — the window in front is not our pill, so this is where you chose to be";
        case ReclaimOutcome::NoTargetWindow: return "not attempted — this dictation has no window of yours to go back to";
        case ReclaimOutcome::NoSessionRecord: return "not attempted — this text belongs to a dictation whose session record is gone";
        case ReclaimOutcome::MovedOnSince:
            return "not attempted — something other than the pill has been in front since this dictation started, so the "
                   "window we remember may not be the one the pill is covering";
        case ReclaimOutcome::NothingRemembered: return "not attempted — no window other than ZelmApp's pill has been seen since launch";
        case ReclaimOutcome::RememberedOther:
            return "not attempted — the last window that was not the pill is not the one this dictation was aimed at";
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    return "";
}

ReclaimResult restore_target_foreground(App& app, const powermode::WindowClassification& captured,
                                        const powermode::WindowClassification& current, bool context_captured,
                                        uint64_t captured_generation) {
    using Slot = LastForegroundSlot::Value;
    aim::Remembered memory;
    {
        auto& slot = app.get<LastForegroundSlot>();
        // Copies the four fields under one lock so they belong to the same moment, and lets go
        // before the slower window calls and the polling.
        std::lock_guard lock(slot.mu);
        memory = aim::Remembered{slot.value, slot.exe, slot.root, slot.generation};
    }
    ReclaimResult r{ReclaimOutcome::NotNeeded, memory, memory.root};
    auto done = [&](ReclaimOutcome o) {
        r.outcome = o;
        return r;
    };
    const bool captured_ours = captured.kind.tag == Tag::OurWindow;
    if (current.kind.tag != Tag::OurPill && current.kind.tag != Tag::Taskbar) return done(ReclaimOutcome::NotNeeded);
    if (captured.kind.tag != Tag::AnotherApp && !captured_ours) return done(ReclaimOutcome::NoTargetWindow);
    if (!context_captured) return done(ReclaimOutcome::NoSessionRecord);
    // An equal generation means the slot has not moved on since capture: captured at 7 and now 8,
    // the attempt ends here even if the same application is remembered again.
    if (memory.generation != captured_generation) return done(ReclaimOutcome::MovedOnSince);
    if (memory.value == Slot::Empty) return done(ReclaimOutcome::NothingRemembered);
    // One of our windows must match by handle, another application only by executable name, so the
    // window raised for it is the remembered one, which may differ from the one first aimed at.
    bool names_target = captured_ours ? memory.value == Slot::OurWindow && memory.root == captured.kind.root
                                      : memory.value == Slot::Application && same_name(memory.exe, captured.kind.exe);
    if (!names_target) return done(ReclaimOutcome::RememberedOther);

    auto& desktop = app.platform.desktop;
    platform::WindowId window = captured_ours ? captured.kind.root : memory.root;
    r.window = window;
    if (!desktop.window_exists(window) || !desktop.window_visible(window)) return done(ReclaimOutcome::WindowGone);
    if (desktop.window_minimised(window)) return done(ReclaimOutcome::WindowMinimised);
    if (captured_ours) {
        auto cls = powermode::classify_window(app, window);
        if (cls.kind.tag != Tag::OurWindow) return done(ReclaimOutcome::WindowChanged);
    } else {
        // A window handle can be reused after its window closes, so existing and being visible is
        // not enough; the owner must still be the remembered application. An identity that cannot
        // be read counts as changed.
        auto identity = powermode::app_identity(app, window);
        if (!identity || !same_name(*identity, memory.exe)) return done(ReclaimOutcome::WindowChanged);
    }
    auto& clock = app.platform.clock;
    if (!desktop.bring_to_front(window)) return done(ReclaimOutcome::Refused);
    const auto deadline = clock.now() + 250ms;
    for (;;) {
        // No foreground window, as can happen while activation changes hands, just means another
        // round.
        if (platform::WindowId front = desktop.foreground_window()) {
            auto cls = powermode::classify_window(app, front);
            // Our own window must be the very one raised, compared by root; for another
            // application, any window with the same executable name in front will do.
            bool arrived = captured_ours ? cls.kind.tag == Tag::OurWindow && cls.root == desktop.root_ancestor(window)
                                         : cls.kind.tag == Tag::AnotherApp && same_name(cls.kind.exe, memory.exe);
            if (arrived) return done(ReclaimOutcome::Reclaimed);
        }
        // Tested after the look at the foreground, so a window that arrives during the last sleep
        // still counts as reclaimed.
        if (clock.now() >= deadline) return done(ReclaimOutcome::NotInFrontInTime);
        clock.sleep_until(std::min(deadline, clock.now() + 10ms));
    }
}

}  // namespace zelmapp::reclaim
