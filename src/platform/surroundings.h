// The pointer and the windows around our overlay, as the pill's keepers
// read them: the extended style word of a window, the z-order above it, its
// cloaking and rectangle, and the window at a point. A desktop that offers
// these implements this interface beside Desktop; the core finds it there.
// Every call may come from any thread; an unreadable fact fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.h"
#include "platform/desktop.h"

namespace zelmapp::platform {

// The bits of the extended style word the pill's keepers read and write.
inline constexpr uint32_t WS_EX_TOPMOST = 0x8;
inline constexpr uint32_t WS_EX_TRANSPARENT = 0x20;
inline constexpr uint32_t WS_EX_LAYERED = 0x80000;

class Surroundings {
public:
    virtual ~Surroundings() = default;
    struct ScreenRect {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const ScreenRect&) const = default;
    };
    // The pointer in physical screen pixels.
    virtual Result<std::pair<double, double>> cursor_position() const = 0;
    // Whether the left mouse button is down now.
    virtual bool left_button_down() const = 0;
    // The extended style word, of the bits above.
    virtual Result<uint32_t> extended_style(WindowId window) const = 0;
    virtual Status set_extended_style(WindowId window, uint32_t style) = 0;
    // The window directly above `window` in z-order; none at the top.
    virtual Result<std::optional<WindowId>> window_above(WindowId window) const = 0;
    // The window manager's cloaked attribute.
    virtual Result<bool> cloaked(WindowId window) const = 0;
    virtual Result<ScreenRect> window_rect(WindowId window) const = 0;
    // The window found at a screen point, 0 when none.
    virtual WindowId window_at_point(int32_t x, int32_t y) const = 0;

    // A count of what the desktop has heard change that a hit test of
    // `window` depends on: the pointer moved by any device, the window (or a
    // frame around it) moved, resized, mapped or unmapped, its input shape
    // changed. Two equal answers mean none of these was heard in between, so
    // a caller may keep what it read at the first. A pointer warped by a
    // program moves no device and is not heard. None when the desktop hears
    // no such changes; the first question about a window starts the hearing
    // and answers none too.
    virtual std::optional<uint64_t> change_mark(WindowId) const { return std::nullopt; }
    // Stops the hearing change_mark started, until it is asked again.
    virtual void stop_hearing() const {}
    // While hearing, waits up to `d` on what the desktop hears and answers
    // what is left of `d` when something came before its end (the caller
    // waits that out its own way, or sooner). A wait through which nothing
    // came leaves nothing, and the calling thread's next change_mark need
    // not look again. None at once where the desktop hears nothing now.
    virtual std::optional<std::chrono::nanoseconds> rest_hearing(std::chrono::nanoseconds) const {
        return std::nullopt;
    }
    // Ends the rest under way early, or else the next one.
    virtual void wake_rest() const {}
};

// The desktop's surroundings, none when it offers none.
inline const Surroundings* surroundings_of(const Desktop& desktop) { return dynamic_cast<const Surroundings*>(&desktop); }
inline Surroundings* surroundings_of(Desktop& desktop) { return dynamic_cast<Surroundings*>(&desktop); }

}  // namespace zelmapp::platform
