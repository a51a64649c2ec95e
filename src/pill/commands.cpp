// Page commands of the pill overlay: renderer receipts, the slot, position,
// hit region and the pill's settings. The commands that describe the pill
// window itself are taken only from the overlay window: another page could
// otherwise open the reveal gate or make the pill click-through.
#include <cmath>

#include <fmt/format.h>
#include <mutex>

#include "audio/state.h"
#include "pill/commands.h"
#include "pill/failure_window.h"
#include "pill/links.h"
#include "pill/gesture.h"
#include "pill/passthrough.h"
#include "pill/pill.h"
#include "pill/placement.h"
#include "pill/state.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/surfaces.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::i32;
using args::key::optional_text;
using args::key::record_list;
using args::key::text;
using args::key::u64;

// Log target for the command handlers; the slide back onto a screen logs under LIB instead.
constexpr std::string_view LOG = "zelmapp_lib::commands";
constexpr std::string_view LIB = "zelmapp_lib";
constexpr const char* OVERLAY = "overlay";
constexpr std::string_view NOT_OVERLAY = "only the pill's own window may send this — nothing was changed";
constexpr std::string_view NOT_A_SLOT_ACTION = "that is not an action the pill can carry — nothing was changed";

// Falls back to the error's code when it carries no message, so a log line does not end in nothing
// after its colon.
std::string text_of(const Error& e) { return e.message.empty() ? e.code : e.message; }

// Refuses a call that did not come from the overlay window; true when refused.
bool refused_off_overlay(platform::CommandCall& call) {
    // The window label decides, not anything the page says in its arguments. On true the reply has
    // already been rejected, so the handler must return at once, before it changes state or
    // answers a second time.
    if (call.window == OVERLAY) return false;
    ZLOG_WARN(LOG, "{}: refused from window '{}', only the overlay may send it", call.name, call.window);
    reject(call.reply, NOT_OVERLAY);
    return true;
}

void reply_snapshot(platform::Responder& reply, const pill::PillSnapshot& snapshot) {
    reply.resolve_json(pill::to_text(snapshot));
}

// The outcome is dropped on purpose: callers have already changed the live state, and they answer
// the page the same way whether or not the settings could be saved.
void save(App& app) { (void)settings::save_and_notify(app); }

void sync_pill(App& app, platform::CommandCall call, const args::Values& v) {
    if (refused_off_overlay(call)) return;
    ZLOG_DEBUG(LOG, "pill: renderer {} synced", v.text("rendererId"));
    // Applied before the snapshot is taken, so the renderer's answer already reflects its own
    // sync.
    pill::apply(app, pill::PillEvent::renderer_synced(v.text("rendererId")));
    reply_snapshot(call.reply, pill::current_snapshot(app));
}

void pill_rendered(App& app, platform::CommandCall call, const args::Values& v) {
    if (refused_off_overlay(call)) return;
    pill::apply(app, pill::PillEvent::rendered(v.text("rendererId"), v.u64("revision")));
    failwin::pill_drew(app);
    reply_null(call.reply);
}

// A declined click is still a resolved call: the page reads "result" and, when declined, the
// reason in "decline". Only a call from another window is rejected.
void activate_pill_slot(App& app, platform::CommandCall call, const args::Values& v) {
    if (refused_off_overlay(call)) return;
    nlohmann::ordered_json answer;
    switch (activate_slot(app, v.u64("expectedPillRevision"))) {
        case SlotActivation::Performed: answer["result"] = "performed"; break;
        case SlotActivation::Stale:
            answer["result"] = "declined";
            answer["decline"] = "stale-pill";
            break;
        case SlotActivation::Empty:
            answer["result"] = "declined";
            answer["decline"] = "empty";
            break;
    }
    call.reply.resolve_json(answer.dump());
}

// Open to every window, since it changes a setting and does not describe the overlay. A missing
// action clears the slot.
void set_pill_slot(App& app, platform::CommandCall call, const args::Values& v) {
    const auto& action = v.optional_text("action");
    // Checked before anything is applied or saved, which is what makes the "nothing was changed"
    // in the refusal true.
    if (action && *action != "open-zelmpad") return reject(call.reply, NOT_A_SLOT_ACTION);
    ZLOG_INFO(LOG, "settings: pill slot = {}", action ? "open-zelmpad" : "(empty)");
    std::optional<PillSlotAction> slot;
    if (action) slot = PillSlotAction::OpenZelmpad;
    pill::apply(app, pill::PillEvent::set_slot(slot));
    save(app);
    reply_snapshot(call.reply, pill::current_snapshot(app));
}

void set_pill_pinned(App& app, platform::CommandCall call, const args::Values& v) {
    reply_snapshot(call.reply, set_pill_pinned_inner(app, v.boolean("pinned")));
}

void set_show_shortcut_on_pill(App& app, platform::CommandCall call, const args::Values& v) {
    const bool shown = v.boolean("shown");
    ZLOG_INFO(LOG, "settings: pill keycaps shown = {}", shown);
    pill::apply(app, pill::PillEvent::set_keycaps(shown));
    save(app);
    reply_snapshot(call.reply, pill::current_snapshot(app));
}

void note_pill_gesture(App& app, platform::CommandCall call, const args::Values& v) {
    if (refused_off_overlay(call)) return;
    const std::string& kind = v.text("kind");
    // Any other kind leaves the last recorded press as it was and is still answered with null, not
    // an error.
    if (kind == "body" || kind == "button") {
        auto& record = last_pill_gesture();
        // Kind and time are replaced as one value under the lock, so a reader holding it never
        // pairs one press's kind with another's time.
        std::lock_guard lock(record.mu);
        record.last = LastPillGesture::Press{kind == "body" ? LastPillGesture::Kind::Body : LastPillGesture::Kind::Button,
                                             app.platform.clock.now()};
    }
    reply_null(call.reply);
}

void reset_pill_position(App& app, platform::CommandCall call, const args::Values&) {
    reset_pill_position_inner(app);
    reply_null(call.reply);
}

void set_pill_position(App& app, platform::CommandCall call, const args::Values& v) {
    if (refused_off_overlay(call)) return;
    const int32_t x = v.i32("x"), y = v.i32("y");
    ZLOG_DEBUG(LOG, "settings: pill_position = ({}, {})", x, y);
    // Without an overlay window the monitor list stays empty, and saved_y_for_window has to settle
    // the y without any screens.
    const auto monitors = app.platform.framework.has_window(OVERLAY) ? lib::monitor_rects(app)
                                                                     : std::vector<lib::MonitorRect>{};
    // x is stored as the page sent it; y goes through saved_y_for_window first, so the stored y
    // may differ from the one received.
    store_position(app, x, lib::saved_y_for_window(x, y, monitors));
    save(app);
    reply_null(call.reply);
}

void set_pill_interacting(App& app, platform::CommandCall call, const args::Values& v) {
    if (refused_off_overlay(call)) return;
    const bool active = v.boolean("active");
    ZLOG_DEBUG(LOG, "pill_interacting = {}", active);
    app.get<PillInteraction>().active->store(active);
    // Runs when the interaction ends, after the flag is cleared. The pill is slid back first and
    // the failure window follows second, so that it lines up with the pill's final place.
    if (!active) {
        slide_back_onto_screen(app);
        failwin::follow_pill(app);
    }
    reply_null(call.reply);
}

// Each box needs its four numbers; other keys are ignored.
args::Read<void> check_hit_box(const nlohmann::json& box) {
    // Given to record_list in ENTRIES as the check for each box, so that set_pill_hit_rect can
    // read the four numbers directly. The first bad key ends the check: with x and y fine and
    // width "3", the error names width and height is not looked at. A value that is no object has
    // no keys and fails on x.
    for (const char* key : {"x", "y", "width", "height"}) {
        auto it = box.find(key);
        if (it == box.end())
            return fail(std::string(args::code::MISSING_FIELD),
                        fmt::format("command set_pill_hit_rect: rects missing key {}", key));
        if (!it->is_number())
            return fail(std::string(args::code::INVALID_TYPE),
                        fmt::format("command set_pill_hit_rect: rects key {} is not a number", key));
    }
    return {};
}

void set_pill_hit_rect(App& app, platform::CommandCall call, const args::Values& v) {
    if (refused_off_overlay(call)) return;
    std::vector<HitBox> boxes;
    for (const auto& r : v.record_list("rects"))
        boxes.push_back({r["x"].get<double>(), r["y"].get<double>(), r["width"].get<double>(), r["height"].get<double>()});
    // When make_report yields nothing, no report is taken, yet the page still gets its null
    // answer.
    if (auto report = passthrough::make_report(v.text("rendererId"), boxes))
        passthrough::take_report(app, std::move(*report));
    reply_null(call.reply);
}

// Ties each command name to its handler and the arguments it reads. A key here must match, in name
// and type, the one the handler asks of its Values, so change both together.
constexpr CommandEntry ENTRIES[] = {
    immediate("sync_pill", sync_pill, text("rendererId")),
    immediate("pill_rendered", pill_rendered, text("rendererId"), u64("revision")),
    immediate("activate_pill_slot", activate_pill_slot, u64("expectedPillRevision")),
    immediate("set_pill_slot", set_pill_slot, optional_text("action")),
    immediate("set_pill_pinned", set_pill_pinned, boolean("pinned")),
    immediate("note_pill_gesture", note_pill_gesture, text("kind")),
    immediate("set_pill_hit_rect", set_pill_hit_rect, text("rendererId"), record_list("rects", check_hit_box)),
    immediate("reset_pill_position", reset_pill_position),
    immediate("set_pill_position", set_pill_position, i32("x"), i32("y")),
    immediate("set_pill_interacting", set_pill_interacting, boolean("active")),
    immediate("set_show_shortcut_on_pill", set_show_shortcut_on_pill, boolean("shown")),
};

}  // namespace

// Revision and face are judged from one snapshot, so the answer concerns a single state of the
// pill. The revision comes first: a click made at revision 7 when the pill is at 8 is Stale,
// whatever the slot now holds.
SlotActivation activate_slot(App& app, uint64_t expected_revision) {
    const auto snapshot = pill::current_snapshot(app);
    if (expected_revision != snapshot.revision) {
        ZLOG_DEBUG(LOG, "pill slot ignored — the pill has moved on since that click");
        return SlotActivation::Stale;
    }
    // A filled slot counts only while the pill shows its Rest face; with any other face the answer
    // is Empty. Performed means the action was tried: a note window that fails to open is only
    // logged.
    if (snapshot.face.kind == pill::PillFaceKind::Rest && snapshot.face.slot) {
        if (auto opened = app.get<PillLinks>().open_notes_window(app); !opened)
            ZLOG_WARN(LOG, "pill slot: the note window could not be opened — {}", text_of(opened.error()));
        return SlotActivation::Performed;
    }
    ZLOG_DEBUG(LOG, "pill slot ignored — nothing is assigned to it");
    return SlotActivation::Empty;
}

// The tray menu is refreshed after the event is applied, so it is rebuilt from the new pinned
// state.
pill::PillSnapshot set_pill_pinned_inner(App& app, bool pinned) {
    ZLOG_INFO(LOG, "settings: pill pinned = {}", pinned);
    pill::apply(app, pill::PillEvent::set_pinned(pinned));
    app.get<Surfaces>().refresh_tray_menu(app);
    save(app);
    return pill::current_snapshot(app);
}

// Changes only the live values; callers save afterwards. Two empty values mean no saved position.
// The inner block releases x_mu before y_mu is taken, so the two locks are never held together
// here.
void store_position(App& app, std::optional<int32_t> x, std::optional<int32_t> saved_y) {
    auto& position = app.get<PillPosition>();
    {
        std::lock_guard lock(position.x_mu);
        position.x = x;
    }
    std::lock_guard lock(position.y_mu);
    position.y = saved_y;
}

void reset_pill_position_inner(App& app) {
    store_position(app, std::nullopt, std::nullopt);
    save(app);
    // The stored position is cleared and saved even without an overlay window; only the move needs
    // one. A failed move is logged, and the reset still goes on to the Summon event.
    if (app.platform.framework.has_window(OVERLAY)) {
        if (auto moved = lib::place_pill_window(app, OVERLAY); !moved)
            ZLOG_WARN(LOG, "overlay: could not move the pill to its default spot: {}", text_of(moved.error()));
        failwin::follow_pill(app);
    }
    ZLOG_INFO(LOG, "overlay: the user reset the pill position, back to the default spot");
    pill::apply(app, pill::PillEvent::of(pill::PillEvent::Kind::Summon));
}

// Works out where the window must go so that its anchor box is back on a monitor. None means leave
// it alone: no monitors known, box already on screen, no monitor large enough, or no change in
// position.
std::optional<platform::PhysicalPoint> slide_target(platform::PhysicalPoint at, double s,
                                                    const std::vector<lib::MonitorRect>& monitors) {
    const lib::Box box = lib::anchor_box(at.x, at.y, s);
    if (monitors.empty() || lib::on_screen(box, monitors)) return std::nullopt;
    // The centre of the box, in 64 bits so that the subtraction cannot overflow. For left 100 and
    // right 301 it is 100 + 201 / 2 = 200.
    const int64_t cx = box.left + (int64_t(box.right) - box.left) / 2;
    const int64_t cy = box.top + (int64_t(box.bottom) - box.top) / 2;
    const lib::MonitorRect* target = nullptr;
    uint64_t best = 0;
    for (const auto& m : monitors) {
        const int64_t min = lib::cut_len(lib::VISIBLE_MINIMUM, m.scale);
        // Monitors too small to show the required minimum at their own scale are passed over,
        // however near they are.
        if (int64_t(m.width) < min || int64_t(m.height) < min) continue;
        const uint64_t d = lib::squared_distance(m, cx, cy);
        // The null test admits the first candidate, since best starts at 0. The strict comparison
        // keeps the earlier monitor on a tie.
        if (!target || d < best) target = &m, best = d;
    }
    if (!target) return std::nullopt;
    // From here sizes use the target monitor's scale, not s, which measured the box where the
    // window stood.
    const double t = target->scale;
    const int64_t right = int64_t(target->x) + target->width, bottom = int64_t(target->y) + target->height;
    // Pulls the box inside the far edge first, then the near edge, so the near edge wins when the
    // anchor does not fit. With a monitor from 0 to 1920 and an anchor 200 wide, a left of 2500
    // becomes min(2500, 1720) = 1720; a left of -300 becomes 0.
    const int64_t top = std::max<int64_t>(target->y, std::min<int64_t>(box.top, bottom - lib::cut_len(lib::ANCHOR_HEIGHT, t)));
    const int64_t left = std::max<int64_t>(target->x, std::min<int64_t>(box.left, right - lib::cut_len(lib::ANCHOR_WIDTH, t)));
    // Turns the anchor's corner back into the window's corner by taking off the anchor's offset: a
    // left of 1720 with an offset of 30 gives x 1690.
    platform::PhysicalPoint moved{lib::sat_add(left, -int64_t(lib::cut_len(lib::ANCHOR_X, t))),
                                  lib::sat_add(top, -int64_t(lib::cut_len(lib::ANCHOR_Y, t)))};
    if (moved == at) return std::nullopt;
    return moved;
}

void slide_back_onto_screen(App& app) {
    auto& fw = app.platform.framework;
    if (!fw.has_window(OVERLAY)) return;
    auto at = fw.outer_position(OVERLAY);
    // Without a known position there is nothing to correct; an unknown scale, by contrast, is
    // taken as 1.0.
    if (!at) return;
    auto scale = fw.scale_factor(OVERLAY);
    const double s = scale ? *scale : 1.0;
    const auto monitors = lib::monitor_rects(app);
    auto target = slide_target(*at, s, monitors);
    if (!target) return;
    // The position is stored only after the window has really moved, so a failed move leaves the
    // saved one untouched.
    if (auto moved = fw.set_outer_position(OVERLAY, *target); !moved) {
        ZLOG_WARN(LIB, "overlay: could not slide the pill back onto a screen: {}", text_of(moved.error()));
        return;
    }
    store_position(app, target->x, lib::saved_y_for_window(target->x, target->y, monitors));
    save(app);
    ZLOG_INFO(LIB, "overlay: the pill had been dragged off every screen and was moved back");
}

// The span points into ENTRIES, which lives as long as the program, so callers may keep it.
std::span<const CommandEntry> pill_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
