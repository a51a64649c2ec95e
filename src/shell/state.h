// Shared state objects owned by the shell.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zelmapp {

// The page the main window is to show next, as its one-byte route code; a
// second request before the page collects the first replaces it.
struct PendingRoute {
    static constexpr uint8_t NONE = 254;

    std::mutex mu;
    uint8_t code = NONE;
};

// Lines about files that still hold the user's text, each prefixed with the
// heading of the sweep that left them. The generation only grows, so a page
// can drop a reply older than the one it shows.
struct DiskLeftovers {
    std::mutex mu;
    std::vector<std::string> lines;
    uint64_t generation = 0;
};

}  // namespace zelmapp
