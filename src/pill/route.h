// Sending the main window to one of its pages from outside it: the route is
// kept in PendingRoute for the page to collect, the window is brought
// forward and poked with zelmapp://navigate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelmapp {
struct App;
}

namespace zelmapp::route {

inline constexpr std::string_view NAVIGATE_EVENT = "zelmapp://navigate";

// The stored code of a route text; none for a route the main window does not have.
std::optional<uint8_t> route_code(std::string_view route);

// Main thread. Failures are logged; nothing is returned.
void navigate(App& app, std::string_view route);

}  // namespace zelmapp::route
