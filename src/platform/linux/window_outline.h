// The outline a see-through window's page draws, as the page tells it: a few
// rounded boxes in the window's device pixels. On a screen that no compositor
// blends, the window is cut to it (page_host.cpp).
#pragma once

#include "base/result.h"

#include <cairo.h>
#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace zelmapp::platform::lnx {

struct OutlineBox {
    double x = 0, y = 0, width = 0, height = 0;
    double radius = 0;  // of every corner
};

// The boxes of {"boxes": [{"x", "y", "width", "height", "radius"}, ...]}: at
// most MAX_OUTLINE_BOXES, every number finite.
inline constexpr size_t MAX_OUTLINE_BOXES = 32;
Result<std::vector<OutlineBox>> parse_outline(const nlohmann::json& args);

// The pixels of a window of `width` × `height` that the boxes cover: a pixel
// is in when its centre is, as it is when the box's edge drawn over it is at
// least half opaque. The caller destroys the region.
cairo_region_t* outline_region(const std::vector<OutlineBox>& boxes, int width, int height);

}  // namespace zelmapp::platform::lnx
