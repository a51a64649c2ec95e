/*
 * Passes a page request to the main window through a single slot. navigate turns the route into a
 * one-byte code, stores it and signals the window with an event that carries no route;
 * take_pending empties the slot and turns the code back into text. A newer request overwrites one
 * not yet collected.
 */
#include "pill/route.h"

#include <mutex>
#include <string>
#include <utility>

#include "pill/summon.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/state.h"

namespace zelmapp::route {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::route";

}  // namespace

std::optional<uint8_t> route_code(std::string_view route) {
    if (route == "home") return 0;
    if (route == "history") return 1;
    if (route == "about") return 2;
    if (route == "zelmpad") return 3;
    if (route == "ai") return 4;
    if (route == "ai#prompts-section") return 255;
    return std::nullopt;
}

std::optional<std::string_view> route_text(uint8_t code) {
    switch (code) {
        case 0: return "home";
        case 1: return "history";
        case 2: return "about";
        case 3: return "zelmpad";
        case 4: return "ai";
        // NONE must differ from 255 too, or a queued Prompts route would read as an empty slot; a
        // clash with 0 to 4 would not compile.
        case PendingRoute::NONE: return std::nullopt;
        default: return "ai#prompts-section";
    }
}

void navigate(App& app, std::string_view route) {
    auto code = route_code(route);
    if (!code) {
        ZLOG_WARN(LOG, "route: no such page of the main window; nothing queued");
        return;
    }
    {
        // Filled before the window is shown or signalled, so a page that reacts at once already
        // finds the route.
        auto& pending = app.get<PendingRoute>();
        std::lock_guard lock(pending.mu);
        pending.code = *code;
    }
    if (auto shown = summon::show_main_window(app); !shown)
        ZLOG_WARN(LOG, "route: the main window could not be shown ({})", shown.error().code);
    if (auto sent = app.platform.framework.emit(std::string(NAVIGATE_EVENT), nullptr); !sent)
        ZLOG_WARN(LOG, "route: could not tell the window to navigate ({}); it is still queued", sent.error().code);
}

std::optional<std::string> take_pending(App& app) {
    uint8_t code;
    code = with_state<PendingRoute>(app, [](auto& pending) { return std::exchange(pending.code, PendingRoute::NONE); });
    auto text = route_text(code);
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace zelmapp::route
