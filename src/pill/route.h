// Sending the main window to one of its pages from outside it: the route is
// kept in PendingRoute for the page to collect, the window is brought
// forward and poked with zelmapp://navigate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmapp {
struct App;
}

namespace zelmapp::route {

inline constexpr std::string_view NAVIGATE_EVENT = "zelmapp://navigate";

// The stored code of a route text; none for a route the main window does not have.
std::optional<uint8_t> route_code(std::string_view route);

// The route text of a stored code; none for the empty slot. Codes other than
// those of the named pages read as the Prompts card.
std::optional<std::string_view> route_text(uint8_t code);

// Main thread. Failures are logged; nothing is returned.
void navigate(App& app, std::string_view route);

// The queued route, emptying the slot in the same step, so that of two
// collectors only one ever receives it. None when nothing is queued.
std::optional<std::string> take_pending(App& app);

}  // namespace zelmapp::route
