// The cut of a see-through window on a screen that no compositor draws: the
// part of the window its page draws at least half opaque. X shows the clear
// pixels of such a window black, so the window is shaped to the cut.
#pragma once

#include <cairo.h>

namespace zelmapp::platform::lnx {

// The cut kept up to date from the view's draws alone: each draw repaints a
// rectangle, and only that rectangle's part of the cut can have changed. So
// the cut is the last one with the repainted rectangle taken out and the
// opaque pixels the draw left in it put back. `cut` is the cut so far (null:
// none made yet, in which case `redrawn` must be the whole view);
// `opaque_in_redrawn` is in the view's coordinates, within `redrawn`.
// Returns the new cut when it differs from `cut`, otherwise null: a draw
// that leaves the outline as it was (a meter's bars inside the capsule, a
// ring breathing over it) costs no change of the window's shape. The caller
// owns what is returned.
cairo_region_t* recut(const cairo_region_t* cut, const cairo_rectangle_int_t& redrawn,
                      const cairo_region_t* opaque_in_redrawn);

}  // namespace zelmapp::platform::lnx
