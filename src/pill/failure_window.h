// The failure window: a small card beside the pill that offers back the words
// of a dictation that was filed but not typed. It is the one window that takes
// the keyboard focus on its own, so it comes up only once the dictation
// machine is idle, and only once per History row: a card the user dismissed
// does not come back.
//
// Window calls belong to the main thread; present() and hide() called on any
// other thread post their whole work there, decision included, and never wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "delivery/state.h"
#include "pill/pill.h"
#include "platform/framework.h"
#include "pill/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::failwin {

inline constexpr std::string_view WINDOW = "failure";
inline constexpr std::string_view CARD_EVENT = "zelmapp://failure-card";

inline constexpr double WIDTH = 360;
inline constexpr double MIN_HEIGHT = 88;
inline constexpr double MAX_HEIGHT = 320;
inline constexpr double MARGIN = 16;
inline constexpr double GAP = 28;
// Where the pill sits in the 620 by 252 overlay window when no hit region is known.
inline constexpr HitBox DEFAULT_PILL{289, 78, 331 - 289, 118 - 78};

// What the window paints: the pending notice without its sentence. Never the words.
struct Card {
    std::string headline;
    std::optional<std::string> detail;
    bool fault = false;
    std::string row;
    bool operator==(const Card&) const = default;
};
// {"headline", "detail", "fault", "row"} in that order; null without a card.
nlohmann::ordered_json to_json(const std::optional<Card>& card);

// The last height the page asked for, clamped; none until it first reports.
struct RequestedHeight {
    std::mutex mu;
    std::optional<double> height;
};

// What the window needs to know of the dictation machine, which sits above it.
struct FailureWindowLinks {
    std::function<bool(App&)> machine_idle = [](App&) { return true; };
    // Runs `show` under whatever lock keeps a dictation from starting between
    // the decision and the show.
    std::function<void(App&, const std::function<void()>& show)> under_start_gate =
        [](App&, const std::function<void()>& show) { show(); };
};

// The pill revision a card waits for the pill's renderer to have drawn. Until
// it has, the renderer may still paint the banner the result took away: a
// card put up then says the failure a second time, over that banner.
struct AwaitedDraw {
    std::mutex mu;
    std::optional<uint64_t> revision;
};
// How long a card waits for a renderer that never says it drew.
inline constexpr std::chrono::milliseconds DRAW_WAIT{1500};

enum class Decision : uint8_t { Nothing, Hide, Show };
// Whether to hide, leave or show the window for the state at hand.
Decision decide(bool machine_idle, const std::optional<Card>& card, const std::optional<std::string>& presented,
                bool visible, bool only_refresh);

enum class Side : uint8_t { Above, Below, Right, Left, Corner };
std::string_view side_words(Side side);

struct Placement {
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    double scale = 1.0;
    std::size_t screen = 0;
    Side side = Side::Corner;
    bool operator==(const Placement&) const = default;
};

// The overlay window as placement sees it, in physical pixels.
struct OverlayGeometry {
    platform::PhysicalPoint position;
    platform::PhysicalSize size;
    double scale = 1.0;
};

struct PlanInput {
    std::vector<platform::MonitorInfo> screens;
    std::optional<platform::MonitorInfo> primary;
    std::optional<OverlayGeometry> overlay;  // none: no overlay window, or one of zero size
    // The current renderer's boxes, in the overlay's logical pixels; empty when none was reported.
    std::vector<HitBox> hit_boxes;
    double height = MIN_HEIGHT;  // the requested logical height
};
// Where the card goes for a requested height; none when there is no screen to place it on.
std::optional<Placement> plan(const PlanInput& input);

// Plans and applies the window's place and size. No screen: logged, and a success.
Status place_window(App& app, double logical_height);
void log_placement(const Placement& placement, std::size_t screens);

void present(App& app, bool only_refresh);
// Main thread, one loop turn after the pill showed a session's result: brings
// the card up when it may show, once the pill's renderer has drawn the face it
// now has (at once when there is no renderer). The caller holds the start gate.
void show_after_result(App& app);
// After the pill's renderer said it drew a revision: a card waiting for it comes up.
void pill_drew(App& app);
// Re-places a visible window after the pill moved.
void follow_pill(App& app);
// After the pill was raised: a visible card goes back over it (raised after
// it, on the main thread, as the pill's own raise is).
void stay_above_pill(App& app);
void hide(App& app);
// Main thread, once a session has finished: its result on the pill. Answers
// whether the pill now shows that session's result face.
bool present_on_main_thread(App& app, uint64_t session_id, pill::StopReason reason, SessionOutcome outcome);

// The card of the pending notice, clearing one whose row has left History
// (which rebuilds the tray menu and hides the window).
std::optional<Card> current_card(App& app);

}  // namespace zelmapp::failwin
