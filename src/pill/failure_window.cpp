/*
 * Decides whether the failure card may show, works out its rectangle beside the pill, and applies
 * both to the window. A show request passes through present_here, which gathers the state, lets
 * decide choose, records the row, places the window, sends the card and shows it. Placement
 * gathers monitors and overlay into a PlanInput, and plan computes from that alone. A card that
 * follows a result may first wait in AwaitedDraw until the pill's renderer reports its drawing or
 * a timer runs out. Window work started from other threads goes through on_main. The page's
 * commands at the end accept calls from the failure window alone.
 */
#include "pill/failure_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "delivery/notice.h"
#include "delivery/state.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/ending.h"
#include "shell/guarded_state.h"
#include "shell/surfaces.h"

namespace zelmapp::failwin {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::failwin";
const std::string WINDOW_LABEL{WINDOW};

// Saturates instead of wrapping, so a far-off coordinate stays on its own side of the desktop.
int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// floor/ceil of a scaled coordinate, held within what a coordinate can be.
int64_t scaled(double scale, double v, bool up) {
    double r = up ? std::ceil(scale * v) : std::floor(scale * v);
    // Converting a NaN or infinite double to an integer is undefined, so such a value becomes 0.
    // The clamp below keeps finite values within 4e9, past the int32 range yet small enough that
    // later 64-bit sums cannot overflow.
    if (!std::isfinite(r)) return 0;
    return static_cast<int64_t>(std::clamp(r, -4.0e9, 4.0e9));
}

// A half-open rectangle: right and bottom lie one past the last pixel. Edges are 64-bit so that
// adding sizes and gaps to 32-bit coordinates cannot overflow.
struct Box {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
};

// Boxes that do not meet come out with right below left or bottom below top, which empty()
// reports; check it before using width() or height().
Box intersect(Box a, const Box& b) {
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a;
}

// Rounds outward, left and top down, right and bottom up, so a fractional scale never trims the
// pill. With the overlay at 0,0 and scale 1.25, DEFAULT_PILL's x range 289 to 331 becomes 361 to
// 414, and its y range 78 to 118 becomes 97 to 148.
Box to_physical(const OverlayGeometry& o, const HitBox& r) {
    const int64_t px = o.position.x, py = o.position.y;
    return Box{px + scaled(o.scale, r.x, false), py + scaled(o.scale, r.y, false),
               px + scaled(o.scale, r.x + r.width, true), py + scaled(o.scale, r.y + r.height, true)};
}

// The bounding box of the reported boxes, when it is usable.
std::optional<HitBox> bounding_box(const std::vector<HitBox>& boxes) {
    // A single non-finite number discards the whole report, not just its box, and the caller then
    // falls back to DEFAULT_PILL.
    if (boxes.empty()) return std::nullopt;
    double l = std::numeric_limits<double>::infinity(), t = l;
    double r = -l, b = -l;
    for (const auto& box : boxes) {
        for (double v : {box.x, box.y, box.width, box.height})
            if (!std::isfinite(v)) return std::nullopt;
        l = std::min(l, box.x);
        t = std::min(t, box.y);
        r = std::max(r, box.x + box.width);
        b = std::max(b, box.y + box.height);
    }
    // A report whose union has no area is as good as none.
    if (!(r - l > 0) || !(b - t > 0)) return std::nullopt;
    return HitBox{l, t, r - l, b - t};
}

// The pill's rectangle on screen, in physical pixels.
Box pill_box(const OverlayGeometry& o, const std::vector<HitBox>& hit_boxes) {
    const int64_t px = o.position.x, py = o.position.y;
    const Box window{px, py, px + int64_t{o.size.width}, py + int64_t{o.size.height}};
    // Three choices in order: the reported boxes, DEFAULT_PILL, the whole overlay window. The
    // first two are clipped to the window and skipped when nothing is left, so the result is
    // non-empty whenever the overlay has a size.
    if (auto reported = bounding_box(hit_boxes)) {
        Box box = intersect(to_physical(o, *reported), window);
        if (!box.empty()) return box;
    }
    Box box = intersect(to_physical(o, DEFAULT_PILL), window);
    return box.empty() ? window : box;
}

// Distance of c from [start, start + size) along one axis.
int64_t axis_distance(int64_t c, int64_t start, int64_t size) {
    // For start 0 and size 1920, c = 1919 gives 0, c = 1920 gives 1 and c = -5 gives 5. The + 1 is
    // there because the end itself is already outside.
    return std::max({start - c, c - (start + size) + 1, int64_t{0}});
}

// Squared distance, enough for comparing screens without a root. It saturates at the largest
// uint64_t: a wrapped sum would make a very distant screen look near.
uint64_t squared_sum(int64_t dx, int64_t dy) {
    auto sq = [](int64_t d) -> uint64_t {
        const uint64_t u = static_cast<uint64_t>(d < 0 ? -d : d);
        if (u > 0xFFFFFFFFull) return std::numeric_limits<uint64_t>::max();
        return u * u;
    };
    const uint64_t a = sq(dx), b = sq(dy);
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// isnormal turns away zero, subnormals, infinities and NaN, so a value that passes can be divided
// by.
bool normal_positive(double v) { return std::isnormal(v) && v > 0; }

int64_t round_px(double v) { return static_cast<int64_t>(std::llround(v)); }

// Keeps a card of `card` pixels inside [start, start + extent) along one axis.
int64_t keep_inside(int64_t coordinate, int64_t start, int64_t extent, int64_t card, int64_t margin) {
    // The margin is given up on both sides when the card does not fit with it. With start 0, card
    // 360 and margin 16, an extent of 1920 allows 16 to 1544, while an extent of 380 drops the
    // margin and allows 0 to 20.
    const int64_t m = card + 2 * margin <= extent ? margin : 0;
    // True only when the card is larger than the extent; it is then pinned to the start. Without
    // this return, std::clamp would get a low bound above its high bound, which is undefined.
    if (extent - card - m < m) return start;
    return std::clamp(coordinate, start + m, start + extent - card - m);
}

std::optional<Card> card_of(const std::optional<DeliveryNotice>& notice) {
    if (!notice) return std::nullopt;
    return Card{notice->headline, notice->detail, notice->fault, notice->row};
}

// A failed query counts as not visible.
bool window_visible(App& app) {
    auto visible = app.platform.framework.window_visible(WINDOW_LABEL);
    return visible && *visible;
}

// The boxes the overlay's current renderer last reported; none before it has.
// The hit region's lock is taken before the controller's.
std::vector<HitBox> current_hit_boxes(App& app) {
    auto& region = app.get<PillHitRegion>();
    std::lock_guard lock(region.mu);
    std::optional<std::string> renderer;
    renderer = read_state<PillController>(app, &PillController::renderer_id);
    if (!renderer) return {};
    // Searched from the back, so the last report of this renderer wins. Reports of other renderers
    // are passed over, and only the first `count` boxes of the match are in use.
    for (auto it = region.reports.rbegin(); it != region.reports.rend(); ++it)
        if (it->renderer_id == *renderer) return {it->boxes.begin(), it->boxes.begin() + static_cast<std::ptrdiff_t>(it->count)};
    return {};
}

// Failed queries are not errors here: each leaves its field at the default, and plan copes with
// what is missing. The overlay counts only when both position and size are known; a missing scale
// alone becomes 1.0.
PlanInput plan_input(App& app, double logical_height) {
    auto& fw = app.platform.framework;
    PlanInput in;
    in.height = logical_height;
    if (auto screens = fw.monitors()) in.screens = std::move(*screens);
    if (auto primary = fw.primary_monitor()) in.primary = *primary;
    if (fw.has_window("overlay")) {
        auto position = fw.outer_position("overlay");
        auto size = fw.outer_size("overlay");
        if (position && size && size->width > 0 && size->height > 0) {
            auto scale = fw.scale_factor("overlay");
            in.overlay = OverlayGeometry{*position, *size, scale ? *scale : 1.0};
            in.hit_boxes = current_hit_boxes(app);
        }
    }
    return in;
}

// However the card goes down (its cross, a close request, a dictation that
// starts, its row gone), the main window is told, and holds the notice again.
void hide_here(App& app) {
    auto& fw = app.platform.framework;
    if (!fw.has_window(WINDOW_LABEL)) return;
    if (auto hidden = fw.hide_window(WINDOW_LABEL); !hidden)
        ZLOG_WARN(LOG, "failwin: could not hide the recovery window ({})", hidden.error().code);
    // Visibility is asked for again rather than assumed, so a hide that failed is not reported as
    // done.
    notice::card_shown(app, window_visible(app));
}

// The whole of present() on the main thread.
void present_here(App& app, bool only_refresh) {
    // Runs on the main thread. Machine state, card, visibility and last presented row are all read
    // before decide, and the window is not shown unless it answers Show.
    auto& fw = app.platform.framework;
    if (!fw.has_window(WINDOW_LABEL)) return;
    const bool idle = app.get<FailureWindowLinks>().machine_idle(app);
    const std::optional<Card> card = current_card(app);
    const bool visible = window_visible(app);
    std::optional<std::string> presented;
    presented = read_state(app, &Presented::row);
    switch (decide(idle, card, presented, visible, only_refresh)) {
        case Decision::Nothing: return;
        case Decision::Hide: return hide_here(app);
        case Decision::Show: break;
    }
    {
        // decide answers Show only with a card, so the dereference holds. The row is recorded
        // before the window is placed, so one row gets one attempt: a later call with the same row
        // gets Nothing, even if placing or showing failed here.
        auto& p = app.get<Presented>();
        std::lock_guard lock(p.mu);
        p.row = card->row;
    }
    Status placed;
    {
        // The height's lock is held across place_window, which therefore must not take it: the
        // mutex is not recursive. Until the page has reported a height, MIN_HEIGHT is used.
        auto& requested = app.get<RequestedHeight>();
        std::lock_guard lock(requested.mu);
        placed = place_window(app, requested.height.value_or(MIN_HEIGHT));
    }
    if (!placed) {
        ZLOG_WARN(LOG, "failwin: could not show the recovery window ({})", placed.error().code);
        return;
    }
    // The page also asks for its card when it loads, so a lost event costs nothing.
    (void)fw.emit_to(WINDOW_LABEL, std::string(CARD_EVENT), to_json(card));
    Status shown = fw.show_window(WINDOW_LABEL);
    // Focus is asked for only once the window is up; an error from either call ends in the same
    // warning, and the visibility reported afterwards is the window's own.
    if (shown) shown = fw.focus_window(WINDOW_LABEL);
    if (!shown) ZLOG_WARN(LOG, "failwin: could not show the recovery window ({})", shown.error().code);
    notice::card_shown(app, window_visible(app));
}

// Runs `work` here when this is the main thread, else posts it there.
template <class F>
// `work` holds its own copy of the handle when it is posted: the caller's may
// be a timer thread's, gone with that thread before the main loop runs it.
void on_main(App& app, F work) {
    auto& fw = app.platform.framework;
    // On the main thread the work has finished when this returns; from any other thread it may not
    // have begun. If posting fails the work is dropped with a debug line, so callers learn nothing
    // of it.
    if (fw.on_main_thread()) return work();
    if (auto posted = fw.post_to_main(std::move(work)); !posted)
        ZLOG_DEBUG(LOG, "failwin: the main thread is gone ({})", posted.error().code);
}

}  // namespace

nlohmann::ordered_json to_json(const std::optional<Card>& card) {
    if (!card) return nullptr;
    nlohmann::ordered_json out;
    out["headline"] = card->headline;
    // The key stays in the object with a null value when there is no detail.
    out["detail"] = card->detail ? nlohmann::ordered_json(*card->detail) : nlohmann::ordered_json(nullptr);
    out["fault"] = card->fault;
    out["row"] = card->row;
    return out;
}

// A busy machine or a missing card takes a visible window down, and this holds for a refresh too.
// A row already presented gives Nothing, whether its card is still up or was dismissed. A new row
// gives Show even over a visible older card, except on a refresh, which can hide but never bring
// up.
Decision decide(bool machine_idle, const std::optional<Card>& card, const std::optional<std::string>& presented,
                bool visible, bool only_refresh) {
    if (!machine_idle || !card) return visible ? Decision::Hide : Decision::Nothing;
    if (presented && *presented == card->row) return Decision::Nothing;
    if (only_refresh) return Decision::Nothing;
    return Decision::Show;
}

std::string_view side_words(Side side) {
    switch (side) {
        case Side::Above: return "above the pill";
        case Side::Below: return "below the pill";
        case Side::Right: return "right of the pill";
        case Side::Left: return "left of the pill";
        case Side::Corner: break;
    }
    return "in the corner, with no pill position";
}

// Works purely on its input: finds the pill's rectangle, picks a screen, converts the card to that
// screen's pixels, chooses a side, then pushes the result inside the work area. None comes back
// without screens, or when the chosen screen has no area.
std::optional<Placement> plan(const PlanInput& in) {
    if (in.screens.empty()) return std::nullopt;

    std::optional<Box> pill;
    if (in.overlay && in.overlay->size.width > 0 && in.overlay->size.height > 0) {
        OverlayGeometry o = *in.overlay;
        if (!normal_positive(o.scale)) o.scale = 1.0;
        pill = pill_box(o, in.hit_boxes);
    }

    std::size_t index = 0;
    if (pill) {
        // The screen nearest the pill's centre is chosen, and on a tie the earlier one stays. With
        // 1920 by 1080 screens at x = 0 and x = 1920, a centre at 2000,500 is 81 pixels off the
        // first (6561 squared) and 0 off the second, so the second wins.
        const int64_t cx = pill->left + pill->width() / 2, cy = pill->top + pill->height() / 2;
        uint64_t best = std::numeric_limits<uint64_t>::max();
        for (std::size_t i = 0; i < in.screens.size(); ++i) {
            const auto& s = in.screens[i];
            const uint64_t d = squared_sum(axis_distance(cx, s.position.x, s.size.width),
                                           axis_distance(cy, s.position.y, s.size.height));
            if (i == 0 || d < best) {
                best = d;
                index = i;
            }
        }
    } else if (in.primary) {
        // A primary monitor that does not match a listed screen leaves index at 0, the first
        // screen.
        auto it = std::find(in.screens.begin(), in.screens.end(), *in.primary);
        if (it != in.screens.end()) index = static_cast<std::size_t>(it - in.screens.begin());
    }
    const auto& screen = in.screens[index];

    int64_t ax = screen.work_position.x, ay = screen.work_position.y;
    int64_t aw = screen.work_size.width, ah = screen.work_size.height;
    // A work area without size is replaced by the monitor's full bounds.
    if (aw <= 0 || ah <= 0) {
        ax = screen.position.x;
        ay = screen.position.y;
        aw = screen.size.width;
        ah = screen.size.height;
    }
    if (aw <= 0 || ah <= 0) return std::nullopt;

    // The scale of the target screen, not the overlay's, since that is where the card will lie. At
    // 1.5 the width is 540, the margin 24, the gap 42 and the minimum height 132 pixels.
    const double s = normal_positive(screen.scale) ? screen.scale : 1.0;
    const double h = std::isfinite(in.height) ? std::clamp(in.height, MIN_HEIGHT, MAX_HEIGHT) : MIN_HEIGHT;
    const int64_t W = std::max<int64_t>(1, round_px(WIDTH * s));
    const int64_t H = std::max<int64_t>(1, round_px(h * s));
    const int64_t M = round_px(MARGIN * s);
    const int64_t G = round_px(GAP * s);

    Placement p;
    p.width = clamp32(W);
    p.height = clamp32(H);
    p.scale = s;
    p.screen = index;
    int64_t x = 0, y = 0;
    if (!pill) {
        p.side = Side::Corner;
        // Bottom right of the work area, one margin in; max holds the card at the left or top edge
        // when it is larger than the area.
        x = std::max(ax, ax + aw - W - M);
        y = std::max(ay, ay + ah - H - M);
    } else {
        const Box& b = *pill;
        const int64_t cx = b.left + b.width() / 2, cy = b.top + b.height() / 2;
        // Each room is what a side has to spare after gap, card and margin; a negative one is the
        // shortfall. With an area from 0 to 1040 at scale 1 and an 88 pixel card, a pill top at
        // 900 leaves 900 - (16 + 28 + 88) = 768 above, and a top at 100 leaves -32, so below is
        // tried next.
        const int64_t room_above = b.top - (ay + M + G + H);
        const int64_t room_below = (ay + ah) - (b.bottom + G + H + M);
        const int64_t room_right = (ax + aw) - (b.right + G + W + M);
        const int64_t room_left = b.left - (ax + M + G + W);
        Side side;
        // The first side that fits wins, in the order above, below, right, left, even if a later
        // one has more room. When none fits, the smallest shortfall wins, with ties settled in the
        // same order.
        if (room_above >= 0) side = Side::Above;
        else if (room_below >= 0) side = Side::Below;
        else if (room_right >= 0) side = Side::Right;
        else if (room_left >= 0) side = Side::Left;
        else if (room_above >= room_below && room_above >= room_right && room_above >= room_left) side = Side::Above;
        else if (room_below >= room_right && room_below >= room_left) side = Side::Below;
        else if (room_right >= room_left) side = Side::Right;
        else side = Side::Left;
        p.side = side;
        // The card stands one gap away from the pill and is centred on it along the other axis.
        // For a pill top at 900 and an 88 pixel card at scale 1, y is 900 - 28 - 88 = 784.
        switch (side) {
            case Side::Above: x = cx - W / 2; y = b.top - G - H; break;
            case Side::Below: x = cx - W / 2; y = b.bottom + G; break;
            case Side::Right: x = b.right + G; y = cy - H / 2; break;
            case Side::Left: x = b.left - G - W; y = cy - H / 2; break;
            case Side::Corner: break;
        }
    }
    // Near a screen edge this shifts a centred card sideways. When no side had room it also eats
    // into the gap, and the card may then overlap the pill.
    p.x = clamp32(keep_inside(x, ax, aw, W, M));
    p.y = clamp32(keep_inside(y, ay, ah, H, M));
    return p;
}

// Screens are counted from 1 in the log, and a scale of 1.25 reads as 125 percent.
void log_placement(const Placement& p, std::size_t screens) {
    ZLOG_INFO(LOG, "failwin: placed {} at {} {}, size {} by {}, scale {} percent, screen {} of {}",
              side_words(p.side), p.x, p.y, p.width, p.height, std::llround(p.scale * 100), p.screen + 1, screens);
}

Status place_window(App& app, double logical_height) {
    const PlanInput in = plan_input(app, logical_height);
    const auto placement = plan(in);
    if (!placement) {
        ZLOG_WARN(LOG, "failwin: no screen to place the recovery window on; it stays where it is");
        return {};
    }
    auto& fw = app.platform.framework;
    const platform::PhysicalPoint at{placement->x, placement->y};
    // The casts cannot turn a negative into a huge size: plan keeps both dimensions at 1 or more.
    const platform::PhysicalSize size{static_cast<uint32_t>(placement->width),
                                      static_cast<uint32_t>(placement->height)};
    auto scale = fw.scale_factor(WINDOW_LABEL);
    // A window still at another screen's scale is moved there first, so that it
    // takes that scale before it is sized; then both again, at the new scale.
    const bool move_first = !scale || std::abs(*scale - placement->scale) > 0.01;
    // An unknown current scale counts as a different one. In both branches the first call that
    // fails ends the placement and its error is returned, so the window may be left half way.
    if (move_first) {
        for (int pass = 0; pass < 2; ++pass) {
            if (auto r = fw.set_outer_position(WINDOW_LABEL, at); !r) return r;
            if (auto r = fw.set_outer_size(WINDOW_LABEL, size); !r) return r;
        }
    } else {
        if (auto r = fw.set_outer_size(WINDOW_LABEL, size); !r) return r;
        if (auto r = fw.set_outer_position(WINDOW_LABEL, at); !r) return r;
    }
    log_placement(*placement, in.screens.size());
    return {};
}

std::optional<Card> current_card(App& app) {
    auto reading = notice::pending(app);
    // Not a plain read: when the pending notice turns out to be cleared, the tray menu is rebuilt
    // on the spot.
    if (reading.kind == notice::Reading::Kind::Cleared) app.get<Surfaces>().refresh_tray_menu(app);
    return card_of(reading.notice);
}

void present(App& app, bool only_refresh) {
    // The lambda keeps its own App handle, and the decision is made when it runs, not when present
    // was called.
    on_main(app, [app = app, only_refresh]() mutable { present_here(app, only_refresh); });
}

namespace {

// Whether the pill's current renderer has drawn `revision` or a later one; true
// when it has no renderer, which would never say so.
bool pill_has_drawn(App& app, uint64_t revision) {
    auto& pill = app.get<PillController>();
    std::lock_guard lock(pill.mu);
    if (!pill.renderer_id) return true;
    // A receipt from an earlier renderer does not count. A later revision does: waiting for 7, a
    // receipt for 8 is enough.
    return pill.receipt && pill.receipt->first == *pill.renderer_id && pill.receipt->second >= revision;
}

// The card that waited for `revision`, if it still waits for it.
void show_awaited(App& app, std::optional<uint64_t> only) {
    {
        auto& awaited = app.get<AwaitedDraw>();
        std::lock_guard lock(awaited.mu);
        // The timer passes the revision it was started for, so an old timer leaves a newer wait
        // alone. A drawing passes none, and must then have reached the awaited revision.
        if (!awaited.revision || (only && *awaited.revision != *only)) return;
        // The pill's lock is taken inside AwaitedDraw's here, as in show_after_result; taking them
        // the other way round elsewhere could deadlock.
        if (!only && !pill_has_drawn(app, *awaited.revision)) return;
        // Cleared under the lock, so of the timer and the drawing only the first to arrive shows
        // the card.
        awaited.revision.reset();
    }
    // AwaitedDraw's lock is released by now, so it is not held while waiting for the start gate.
    app.get<FailureWindowLinks>().under_start_gate(app, [&app] { present_here(app, false); });
}

}  // namespace

void show_after_result(App& app) {
    const uint64_t revision = pill::snapshot_revision(app);
    bool wait = false;
    {
        // Checked and recorded under one lock, which pill_drew's read takes too:
        // a drawing reported meanwhile is seen by one of the two.
        auto& awaited = app.get<AwaitedDraw>();
        std::lock_guard lock(awaited.mu);
        // At most one revision is awaited; a newer result replaces the older wait.
        awaited.revision.reset();
        wait = !pill_has_drawn(app, revision);
        if (wait) awaited.revision = revision;
    }
    // Calls present_here directly, without under_start_gate, because the caller already holds that
    // gate.
    if (!wait) return present_here(app, false);
    auto waited = app.platform.threads.spawn("zelmapp-failwin-wait", 0, [app = app, revision]() mutable {
        // The wait runs on its own thread, so the main loop keeps going. When end_pause answers
        // false, the thread leaves without showing anything.
        if (!end_pause(app, DRAW_WAIT)) return;
        on_main(app, [app = app, revision]() mutable { show_awaited(app, revision); });
    });
    if (waited) {
        (*waited)->detach();
        return;
    }
    ZLOG_WARN(LOG, "failwin: could not wait for the pill to be drawn ({}); showing the card now", waited.error().code);
    {
        // No timer will come, so the wait is withdrawn before the card is shown; otherwise a later
        // drawing would run the show a second time.
        std::lock_guard lock(app.get<AwaitedDraw>().mu);
        app.get<AwaitedDraw>().revision.reset();
    }
    present_here(app, false);
}

void pill_drew(App& app) {
    on_main(app, [app = app]() mutable { show_awaited(app, std::nullopt); });
}

void follow_pill(App& app) {
    on_main(app, [app = app]() mutable {
        auto& fw = app.platform.framework;
        // A hidden card is not moved; it gets a fresh placement when it is next shown.
        if (!fw.has_window(WINDOW_LABEL) || !window_visible(app)) return;
        // The height the page asked for, not the window's: a resize asked for
        // a moment ago may not have reached the window yet, and re-placing at
        // the old height would cut the card short.
        std::optional<double> height;
        height = read_state(app, &RequestedHeight::height);
        if (!height) {
            auto size = fw.outer_size(WINDOW_LABEL);
            auto scale = fw.scale_factor(WINDOW_LABEL);
            height = MIN_HEIGHT;
            // Without a requested height the window's own is turned back into logical pixels: 180
            // physical at scale 1.5 gives 120. plan clamps whatever comes out.
            if (size && scale && normal_positive(*scale)) height = size->height / *scale;
        }
        if (auto placed = place_window(app, *height); !placed)
            ZLOG_WARN(LOG, "failwin: could not move the recovery window with the pill ({})", placed.error().code);
    });
}

void stay_above_pill(App& app) {
    // The card sits beside the pill, inside the clear margin of the pill's
    // window, so whichever of the two is raised last would lie over the other
    // there. The card is what the user has to act on: it stays on top. (Where
    // the desktop does not composite, that margin is not even clear.)
    auto& fw = app.platform.framework;
    if (!fw.has_window(WINDOW_LABEL) || !window_visible(app)) return;
    if (auto raised = fw.raise_window(WINDOW_LABEL); !raised)
        ZLOG_WARN(LOG, "failwin: could not keep the recovery window over the pill ({})", raised.error().code);
}

void hide(App& app) {
    on_main(app, [app = app]() mutable { hide_here(app); });
}

bool present_on_main_thread(App& app, uint64_t session_id, pill::StopReason reason, SessionOutcome outcome) {
    auto out = pill::apply(app, pill::PillEvent::session_result(session_id, outcome, reason));
    // A snapshot returned by apply settles the answer. Without one, the pill's current face is
    // checked, so a result of this session that is already showing still answers true. The session
    // id must match, or another session's result would pass for this one.
    if (out.snapshot) return out.snapshot->face.kind == pill::PillFaceKind::Result && out.snapshot->face.session_id == session_id;
    const auto now = pill::current_snapshot(app);
    return now.face.kind == pill::PillFaceKind::Result && now.face.session_id == session_id;
}

}  // namespace zelmapp::failwin

namespace zelmapp::commands {
namespace {

using args::key::number;

// Only the recovery window's own page drives it.
bool from_failure_window(platform::CommandCall& call) {
    // On a refusal the reply is already rejected here, so the handlers just return and must not
    // answer again.
    if (call.window == failwin::WINDOW) return true;
    ZLOG_WARN("zelmapp_lib::commands", "failwin: refused a request from window '{}'", call.window);
    reject(call.reply, "Only the recovery window may ask that.");
    return false;
}

void get_failure_card(App& app, platform::CommandCall call, const args::Values&) {
    if (!from_failure_window(call)) return;
    // Lets the page fetch its card itself; it neither shows the window nor marks the row as
    // presented.
    const auto card = failwin::current_card(app);
    call.reply.resolve_json(failwin::to_json(card).dump());
}

void resize_failure_window(App& app, platform::CommandCall call, const args::Values& values) {
    if (!from_failure_window(call)) return;
    const double height = values.number("height");
    auto& requested = app.get<failwin::RequestedHeight>();
    std::lock_guard lock(requested.mu);
    // A non-finite height leaves the stored one as it was, though the call below still places the
    // window, at MIN_HEIGHT. A request for 500 is stored as 320, and plan clamps the raw value
    // passed below in the same way.
    if (std::isfinite(height)) requested.height = std::clamp(height, failwin::MIN_HEIGHT, failwin::MAX_HEIGHT);
    if (auto placed = failwin::place_window(app, height); !placed)
        ZLOG_WARN("zelmapp_lib::failwin", "failwin: could not size the recovery window ({})", placed.error().code);
    // The page gets null even when placing failed; that is only logged.
    reply_null(call.reply);
}

void dismiss_failure_window(App& app, platform::CommandCall call, const args::Values&) {
    if (!from_failure_window(call)) return;
    // The presented row is not reset here, so decide keeps the dismissed card from coming back.
    failwin::hide(app);
    reply_null(call.reply);
}

constexpr CommandEntry ENTRIES[] = {
    immediate("get_failure_card", get_failure_card),
    immediate("resize_failure_window", resize_failure_window, number("height")),
    immediate("dismiss_failure_window", dismiss_failure_window),
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const CommandEntry> failure_window_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
