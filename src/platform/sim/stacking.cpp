// The simulated z-order, pointer and extended styles around our overlay.
#include <algorithm>

#include "platform/sim/desktop.h"

namespace zelmapp::platform::sim {
namespace {
Error unreadable() { return Error{"unavailable", "the simulated desktop refuses this read"}; }
}  // namespace

Result<std::pair<double, double>> SimDesktop::cursor_position() const {
    std::lock_guard lock(mu_);
    ++stacking_.cursor_reads;
    // Counted before the check, so a read that fails still shows up in cursor_reads().
    if (!stacking_.cursor) return std::unexpected(unreadable());
    return *stacking_.cursor;
}

bool SimDesktop::left_button_down() const {
    std::lock_guard lock(mu_);
    return stacking_.left_button;
}

Result<uint32_t> SimDesktop::extended_style(WindowId window) const {
    std::lock_guard lock(mu_);
    // Window 0 stands for no window, so it is refused just like a desktop set to fail.
    if (stacking_.failing || window == 0) return std::unexpected(unreadable());
    auto it = stacking_.styles.find(window);
    // A window whose style was never written reads as 0 and does not fail, even when its id was
    // never stacked.
    return it == stacking_.styles.end() ? 0u : it->second;
}

Status SimDesktop::set_extended_style(WindowId window, uint32_t style) {
    std::lock_guard lock(mu_);
    if (stacking_.failing || window == 0) return std::unexpected(unreadable());
    stacking_.styles[window] = style;
    // Reached only by accepted writes: a refused one changes neither the style nor the two
    // counters.
    ++stacking_.style_writes;
    ++stacking_.changes;
    return {};
}

Result<std::optional<WindowId>> SimDesktop::window_above(WindowId window) const {
    std::lock_guard lock(mu_);
    if (stacking_.failing) return std::unexpected(unreadable());
    // The order runs from bottom to top, so the window above is the next element. With {5, 7, 9},
    // asking about 5 gives 7, asking about 9 gives an empty optional because it is on top, and
    // asking about 4 fails because it was never stacked.
    auto it = std::find(stacking_.order.begin(), stacking_.order.end(), window);
    if (it == stacking_.order.end()) return std::unexpected(unreadable());
    if (++it == stacking_.order.end()) return std::optional<WindowId>{};
    return std::optional<WindowId>{*it};
}

Result<bool> SimDesktop::cloaked(WindowId window) const {
    std::lock_guard lock(mu_);
    if (stacking_.failing) return std::unexpected(unreadable());
    return stacking_.cloaked.contains(window);
}

Result<Surroundings::ScreenRect> SimDesktop::window_rect(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = stacking_.windows.find(window);
    if (stacking_.failing || it == stacking_.windows.end()) return std::unexpected(unreadable());
    return it->second.rect;
}

WindowId SimDesktop::window_at_point(int32_t x, int32_t y) const {
    std::lock_guard lock(mu_);
    // Walks from the top down, so the first window that passes the tests is the one a click would
    // reach; hidden and cloaked windows let the point through to those below.
    for (auto it = stacking_.order.rbegin(); it != stacking_.order.rend(); ++it) {
        // at() throws for an id without an entry, so every id in the order needs one in the window
        // map; stack() writes both under one lock.
        const auto& w = stacking_.windows.at(*it);
        if (controls_.hidden.contains(*it) || stacking_.cloaked.contains(*it)) continue;
        // Left and top belong to the window, right and bottom do not: with left 0 and right 100, x
        // = 99 hits and x = 100 misses, so adjoining windows never both claim a point.
        if (w.rect.left <= x && x < w.rect.right && w.rect.top <= y && y < w.rect.bottom) return *it;
    }
    return 0;
}

void SimDesktop::stack(WindowId id, Stacked window) {
    {
        std::lock_guard lock(mu_);
        // Dropping the old place first makes a repeated call raise the window to the top, and
        // keeps each id in the order once.
        std::erase(stacking_.order, id);
        stacking_.order.push_back(id);
        stacking_.windows[id] = window;
        ++stacking_.changes;
    }
    if (!window_exists(id)) add_window(id, {0, window.process_id, "Stacked"});
}

void SimDesktop::set_cloaked(WindowId id, bool cloaked) {
    std::lock_guard lock(mu_);
    if (cloaked) stacking_.cloaked.insert(id);
    else stacking_.cloaked.erase(id);
    ++stacking_.changes;
}

void SimDesktop::set_cursor(double x, double y) {
    std::lock_guard lock(mu_);
    stacking_.cursor = std::pair{x, y};
    ++stacking_.changes;
}

void SimDesktop::warp_cursor(double x, double y) {
    std::lock_guard lock(mu_);
    // Leaves the change count alone, unlike set_cursor(): a pointer warped by a program is not
    // heard, so change_mark() answers as before.
    stacking_.cursor = std::pair{x, y};
}

void SimDesktop::set_cursor_unreadable() {
    std::lock_guard lock(mu_);
    stacking_.cursor.reset();
    ++stacking_.changes;
}

void SimDesktop::hear_changes(bool hear) {
    std::lock_guard lock(mu_);
    stacking_.hearing = hear;
    stacking_.heard = 0;
}

std::size_t SimDesktop::cursor_reads() const {
    std::lock_guard lock(mu_);
    return stacking_.cursor_reads;
}

std::optional<uint64_t> SimDesktop::change_mark(WindowId window) const {
    std::lock_guard lock(mu_);
    if (!stacking_.hearing || window == 0) return std::nullopt;
    // One window is listened to at a time. With the count at 5, the first question about window 7
    // answers none, the second answers 5, and after a set_cursor() it answers 6. Asking about
    // another window in between starts over with none.
    if (stacking_.heard != window) {
        stacking_.heard = window;
        return std::nullopt;
    }
    return stacking_.changes;
}

void SimDesktop::stop_hearing() const {
    std::lock_guard lock(mu_);
    // change_mark() turns window 0 away before comparing, so 0 matches no window and the next
    // question counts as a first one again.
    stacking_.heard = 0;
}

void SimDesktop::wake_rest() const {
    std::lock_guard lock(mu_);
    ++stacking_.rest_wakes;
}

std::size_t SimDesktop::rest_wakes() const {
    std::lock_guard lock(mu_);
    return stacking_.rest_wakes;
}

void SimDesktop::set_left_button(bool down) {
    std::lock_guard lock(mu_);
    stacking_.left_button = down;
}

void SimDesktop::fail_stacking(bool fail) {
    std::lock_guard lock(mu_);
    stacking_.failing = fail;
    // Switching failure on or off changes what the reads answer, so the count moves and a caller
    // holding earlier answers reads again.
    ++stacking_.changes;
}

std::size_t SimDesktop::style_writes() const {
    std::lock_guard lock(mu_);
    return stacking_.style_writes;
}

}  // namespace zelmapp::platform::sim
