#include "pill/route.h"

#include <mutex>
#include <string>

#include "pill/summon.h"
#include "shell/app.h"
#include "shell/diag.h"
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

void navigate(App& app, std::string_view route) {
    auto code = route_code(route);
    if (!code) {
        ZLOG_WARN(LOG, "route: no such page of the main window; nothing queued");
        return;
    }
    {
        auto& pending = app.get<PendingRoute>();
        std::lock_guard lock(pending.mu);
        pending.code = *code;
    }
    if (auto shown = summon::show_main_window(app); !shown)
        ZLOG_WARN(LOG, "route: the main window could not be shown ({})", shown.error().code);
    if (auto sent = app.platform.framework.emit(std::string(NAVIGATE_EVENT), nullptr); !sent)
        ZLOG_WARN(LOG, "route: could not tell the window to navigate ({}); it is still queued", sent.error().code);
}

}  // namespace zelmapp::route
