/*
 * Checks a JSON list of rounded boxes and turns it into a cairo region of whole pixels.
 * parse_outline refuses malformed input before any geometry is computed; outline_region then
 * unites the boxes, row by row, in one region clipped to the window. No state is kept between
 * calls.
 */
#include "platform/linux/window_outline.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zelmapp::platform::lnx {

namespace {

// Far past any screen: a larger number is no box of a window's.
constexpr double FARTHEST = 1e6;

// Integers pass too, converted to double. The bound keeps sums such as y + height within int range
// when add_box casts them. The sign is not checked here: a negative width or height passes, and
// add_box drops that box.
bool usable(const nlohmann::json& box, const char* key, double& out) {
    auto it = box.find(key);
    if (it == box.end() || !it->is_number()) return false;
    out = it->get<double>();
    return std::isfinite(out) && std::fabs(out) <= FARTHEST;
}

// Adds the rows of one rounded box, each row the span whose pixel centres lie
// inside it; rows of equal span next to each other make one rectangle.
void add_box(cairo_region_t* region, const OutlineBox& b, int width, int height) {
    if (!(b.width > 0 && b.height > 0)) return;
    // The size check above keeps the upper limit positive, as std::clamp needs its limits in
    // order. A radius of 50 on a 20 by 10 box becomes 5.
    const double r = std::clamp(b.radius, 0.0, std::min(b.width, b.height) / 2);
    const double top = b.y, bottom = b.y + b.height;
    // A top of 2.3 and a bottom of 6.3 give rows 2 to 5, with centres 2.5 to 5.5.
    const int first = std::max(0, static_cast<int>(std::ceil(top - 0.5)));
    const int last = std::min(height, static_cast<int>(std::ceil(bottom - 0.5)));  // one past
    int band_from = first, band_left = 0, band_right = 0;
    const auto flush = [&](int to) {
        if (to > band_from && band_right > band_left) {
            const cairo_rectangle_int_t rect{band_left, band_from, band_right - band_left, to - band_from};
            cairo_region_union_rectangle(region, &rect);
        }
    };
    for (int row = first; row < last; ++row) {
        const double centre = row + 0.5;
        double dy = 0;
        if (centre < top + r) dy = top + r - centre;
        else if (centre > bottom - r) dy = centre - (bottom - r);
        // For a box at 0, 0 that is 10 wide with r = 4, row 0 has dy = 3.5 and an inset of about
        // 2.06, so columns 2 to 7 are in. The max keeps a rounding error from handing sqrt a
        // negative number.
        const double inset = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
        // Columns whose centres lie in [left, right).
        const int left = std::clamp(static_cast<int>(std::ceil(b.x + inset - 0.5)), 0, width);
        const int right = std::clamp(static_cast<int>(std::ceil(b.x + b.width - inset - 0.5)), 0, width);
        if (row == first || left != band_left || right != band_right) {
            flush(row);
            band_from = row, band_left = left, band_right = right;
        }
    }
    flush(last);
}

}  // namespace

Result<std::vector<OutlineBox>> parse_outline(const nlohmann::json& args) {
    const auto bad = [] { return fail("malformed", "malformed request"); };
    if (!args.is_object()) return bad();
    auto boxes = args.find("boxes");
    if (boxes == args.end() || !boxes->is_array() || boxes->size() > MAX_OUTLINE_BOXES) return bad();
    std::vector<OutlineBox> out;
    for (const auto& box : *boxes) {
        OutlineBox b;
        if (!box.is_object() || !usable(box, "x", b.x) || !usable(box, "y", b.y) || !usable(box, "width", b.width) ||
            !usable(box, "height", b.height) || !usable(box, "radius", b.radius))
            return bad();
        out.push_back(b);
    }
    return out;
}

// Negative sizes become 0, since add_box clamps columns between 0 and width.
cairo_region_t* outline_region(const std::vector<OutlineBox>& boxes, int width, int height) {
    cairo_region_t* region = cairo_region_create();
    for (const auto& b : boxes) add_box(region, b, std::max(0, width), std::max(0, height));
    return region;
}

}  // namespace zelmapp::platform::lnx
