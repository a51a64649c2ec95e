#include "delivery/reclaim.h"

#include <algorithm>
#include <cctype>

#include "shell/app.h"

namespace zelmapp::reclaim {
namespace {

using Kind = powermode::Classification::Kind;
using namespace std::chrono_literals;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string_view report_sentence(ReclaimOutcome outcome) {
    switch (outcome) {
        case ReclaimOutcome::Reclaimed: return "your window was brought back to the front";
        case ReclaimOutcome::NotInFrontInTime: return "asked Windows to bring your window forward and it did not come — nothing typed";
        case ReclaimOutcome::Refused: return "Windows refused to bring your window forward — nothing typed";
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
    return "";
}

ReclaimResult restore_target_foreground(App& app, const powermode::Classification& captured,
                                        const powermode::Classification& current, bool context_captured,
                                        uint64_t captured_generation) {
    aim::RememberedForeground memory;
    {
        auto& slot = aim::remember_foreground();
        std::lock_guard lock(slot.mu);
        memory = slot.slot;
    }
    ReclaimResult r{ReclaimOutcome::NotNeeded, memory, memory.window};
    auto done = [&](ReclaimOutcome o) {
        r.outcome = o;
        return r;
    };
    if (current.kind != Kind::Pill && current.kind != Kind::Shell) return done(ReclaimOutcome::NotNeeded);
    if (captured.kind != Kind::Application && captured.kind != Kind::Ours) return done(ReclaimOutcome::NoTargetWindow);
    if (!context_captured) return done(ReclaimOutcome::NoSessionRecord);
    if (memory.generation != captured_generation) return done(ReclaimOutcome::MovedOnSince);
    if (memory.kind == aim::RememberedForeground::Kind::Empty) return done(ReclaimOutcome::NothingRemembered);
    bool names_target = captured.kind == Kind::Ours
                            ? memory.kind == aim::RememberedForeground::Kind::Ours && memory.window == captured.root
                            : memory.kind == aim::RememberedForeground::Kind::Application &&
                                  same_name(memory.program, captured.program);
    if (!names_target) return done(ReclaimOutcome::RememberedOther);

    auto& desktop = app.platform.desktop;
    platform::WindowId window = captured.kind == Kind::Ours ? captured.root : memory.window;
    r.window = window;
    if (!desktop.window_exists(window) || !desktop.window_visible(window)) return done(ReclaimOutcome::WindowGone);
    if (desktop.window_minimised(window)) return done(ReclaimOutcome::WindowMinimised);
    if (captured.kind == Kind::Ours) {
        auto cls = powermode::classify_window(app, window);
        if (cls.kind != Kind::Ours) return done(ReclaimOutcome::WindowChanged);
    } else {
        auto identity = powermode::app_identity(app, window);
        if (!identity || !same_name(identity->first, memory.program)) return done(ReclaimOutcome::WindowChanged);
    }
    auto& clock = app.platform.clock;
    if (!desktop.bring_to_front(window)) return done(ReclaimOutcome::Refused);
    const auto deadline = clock.now() + 250ms;
    for (;;) {
        if (platform::WindowId front = desktop.foreground_window()) {
            auto cls = powermode::classify_window(app, front);
            bool arrived = captured.kind == Kind::Ours ? cls.kind == Kind::Ours && cls.root == desktop.root_ancestor(window)
                                                       : cls.kind == Kind::Application && same_name(cls.program, memory.program);
            if (arrived) return done(ReclaimOutcome::Reclaimed);
        }
        if (clock.now() >= deadline) return done(ReclaimOutcome::NotInFrontInTime);
        clock.sleep_until(std::min(deadline, clock.now() + 10ms));
    }
}

}  // namespace zelmapp::reclaim
