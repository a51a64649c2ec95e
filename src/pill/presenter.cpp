// The overlay window as the reducer's decisions move it: hidden, or placed
// and shown. Runs inside the reducer with the controller's lock held. Window
// calls happen on the main thread only; from any other thread the decision is
// posted there as a RetryPlacement, so a timer thread never waits on the
// window system while the main thread waits on the controller's lock.
#include <mutex>
#include <thread>

#include "pill/pill.h"
#include "pill/placement.h"
#include "pill/state.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::pill {
namespace {

constexpr std::string_view LIB = "zelmapp_lib";
constexpr const char* OVERLAY = "overlay";

std::string text_of(const Error& e) { return e.message.empty() ? e.code : e.message; }

// The caller holds the controller's lock.
bool on_overlay_thread(App& app) {
    const auto& recorded = app.get<PillController>().main_thread;
    return !recorded || *recorded == std::this_thread::get_id();
}

// The task holds its own copy of the handle: `app` may be a timer thread's,
// gone with that thread before the main loop runs the task.
Status post_retry(App& app) {
    return app.platform.framework.post_to_main(
        [app = app]() mutable { (void)apply(app, PillEvent::of(PillEvent::Kind::RetryPlacement)); });
}

bool find_overlay(App& app) {
    if (app.platform.framework.has_window(OVERLAY)) return true;
    ZLOG_WARN(LOG, "overlay window not found — visibility change not applied");
    return false;
}

void move_to_default(App& app) {
    if (auto moved = lib::place_pill_window(app, OVERLAY); !moved)
        ZLOG_WARN(LOG, "positioning overlay failed: {}", text_of(moved.error()));
}

}  // namespace

void set_overlay_ready_once(App& app) {
    auto& controller = app.get<PillController>();
    std::lock_guard lock(controller.mu);
    if (!controller.main_thread) controller.main_thread = std::this_thread::get_id();
}

void place_overlay(App& app) {
    std::optional<int32_t> x, saved_y;
    x = read_state(app, &PillPosition::x, &PillPosition::x_mu);
    saved_y = read_state(app, &PillPosition::y, &PillPosition::y_mu);
    if (!x || !saved_y) return move_to_default(app);

    auto& fw = app.platform.framework;
    auto listed = fw.monitors();
    if (!listed) {
        ZLOG_WARN(LOG, "positioning overlay failed: {}", text_of(listed.error()));
        return;
    }
    std::vector<lib::MonitorRect> monitors;
    for (const auto& m : *listed) monitors.push_back({m.position.x, m.position.y, m.size.width, m.size.height, m.scale});
    if (monitors.empty()) {
        ZLOG_INFO(LIB, "overlay: no displays reported — leaving the pill where it is");
        return;
    }
    const int32_t window_y = lib::window_y_for_saved(*x, *saved_y, monitors);
    const double s = lib::anchor_scale(*x, window_y, monitors);
    if (lib::on_screen(lib::anchor_box(*x, window_y, s), monitors)) {
        if (auto moved = fw.set_outer_position(OVERLAY, {*x, window_y}); !moved)
            ZLOG_WARN(LOG, "positioning overlay failed: {}", text_of(moved.error()));
        return;
    }
    ZLOG_INFO(LIB, "overlay: the saved pill position is off-screen — re-centering");
    move_to_default(app);
}

WindowOutcome hide_overlay(App& app) {
    if (!on_overlay_thread(app)) {
        // Shown stays true; the main thread's RetryPlacement hides it if still wanted.
        if (auto posted = post_retry(app); !posted) {
            ZLOG_WARN(LOG, "could not post the pill's hide to the main thread ({}) — it stays on screen until the retry",
                      posted.error().code);
            return WindowOutcome::Failed;
        }
        return WindowOutcome::Deferred;
    }
    if (!find_overlay(app)) return WindowOutcome::Failed;
    if (auto hidden = app.platform.framework.hide_window(OVERLAY); !hidden) {
        ZLOG_WARN(LOG, "hiding the overlay failed, it is still on screen: {}", text_of(hidden.error()));
        return WindowOutcome::Failed;
    }
    return WindowOutcome::Done;
}

WindowOutcome show_overlay(App& app) {
    if (!on_overlay_thread(app)) {
        if (auto posted = post_retry(app); !posted)
            ZLOG_WARN(LOG, "could not post the pill's reveal to the main thread ({}) — it stays hidden until the next change",
                      posted.error().code);
        return WindowOutcome::Deferred;
    }
    if (!find_overlay(app)) return WindowOutcome::Failed;
    place_overlay(app);
    lib::pill_back_to_band(app, OVERLAY);
    if (auto shown = app.platform.framework.show_window(OVERLAY); !shown) {
        ZLOG_WARN(LOG, "showing the overlay failed, it is still hidden: {}", text_of(shown.error()));
        return WindowOutcome::Failed;
    }
    return WindowOutcome::Done;
}

}  // namespace zelmapp::pill
