/*
 * Computes a window's new shape after one draw by region arithmetic on copies, leaving both input
 * regions untouched.
 */
#include "platform/linux/window_cut.h"

namespace zelmapp::platform::lnx {

cairo_region_t* recut(const cairo_region_t* cut, const cairo_rectangle_int_t& redrawn,
                      const cairo_region_t* opaque_in_redrawn) {
    cairo_region_t* next = cut ? cairo_region_copy(cut) : cairo_region_create();
    // Without this, pixels that turned clear would stay in the cut, since the union only adds.
    cairo_region_subtract_rectangle(next, &redrawn);
    if (opaque_in_redrawn) {
        // Only what lies in the repainted rectangle: anything else was not drawn now.
        cairo_region_t* inside = cairo_region_copy(opaque_in_redrawn);
        cairo_region_intersect_rectangle(inside, &redrawn);
        cairo_region_union(next, inside);
        cairo_region_destroy(inside);
    }
    // A first cut is returned even when empty.
    if (cut && cairo_region_equal(next, cut)) {
        cairo_region_destroy(next);
        return nullptr;
    }
    return next;
}

}  // namespace zelmapp::platform::lnx
