// The cut of a see-through window kept from its draws alone: a draw inside
// an outline that stays as it was leaves the window's shape alone, and one
// that moves the outline makes the cut the opaque pixels on screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/window_cut.h"

namespace {

using zelmapp::platform::lnx::recut;

cairo_region_t* region_of(const std::vector<cairo_rectangle_int_t>& rects) {
    cairo_region_t* r = cairo_region_create();
    for (const auto& rect : rects) cairo_region_union_rectangle(r, &rect);
    return r;
}

std::string text_of(const cairo_region_t* r) {
    if (!r) return "unchanged";
    std::string out;
    for (int i = 0; i < cairo_region_num_rectangles(r); ++i) {
        cairo_rectangle_int_t rect;
        cairo_region_get_rectangle(r, i, &rect);
        out += (out.empty() ? "" : " ") + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
               std::to_string(rect.width) + "x" + std::to_string(rect.height);
    }
    return out.empty() ? "empty" : out;
}

// A capsule at 100,50 of 200 x 40, its ends rounded in steps, as its pixels' cut is.
std::vector<cairo_rectangle_int_t> capsule() { return {{104, 50, 192, 2}, {100, 52, 200, 36}, {104, 88, 192, 2}}; }

TEST(WindowCut, OnlyADrawThatMovesTheOutlineChangesTheCut) {
    struct Case {
        const char* what;
        cairo_rectangle_int_t redrawn;
        std::vector<cairo_rectangle_int_t> opaque;  // what the draw left opaque, within `redrawn`
        const char* expected;
    };
    const Case cases[] = {
        {"a meter bar inside the capsule", {150, 59, 3, 22}, {{150, 59, 3, 22}}, "unchanged"},
        {"the breathing ring: the capsule's whole box, its clear corners as clear as before",
         {100, 50, 200, 40},
         capsule(),
         "unchanged"},
        {"a draw in the clear part of the window that stays clear", {0, 0, 50, 50}, {}, "unchanged"},
        {"the capsule grows to the right",
         {100, 50, 240, 40},
         {{104, 50, 232, 2}, {100, 52, 240, 36}, {104, 88, 232, 2}},
         "104,50 232x2 100,52 240x36 104,88 232x2"},
        {"the capsule shrinks: its old box repainted, less of it opaque",
         {100, 50, 200, 40},
         {{104, 50, 152, 2}, {100, 52, 160, 36}, {104, 88, 152, 2}},
         "104,50 152x2 100,52 160x36 104,88 152x2"},
        {"a block appears under the capsule", {100, 96, 120, 18}, {{100, 96, 120, 18}},
         "104,50 192x2 100,52 200x36 104,88 192x2 100,96 120x18"},
        {"the capsule fades away", {100, 50, 200, 40}, {}, "empty"},
    };
    for (const Case& c : cases) {
        cairo_region_t* cut = region_of(capsule());
        cairo_region_t* opaque = region_of(c.opaque);
        cairo_region_t* next = recut(cut, c.redrawn, opaque);
        EXPECT_EQ(text_of(next), c.expected) << c.what;
        if (next) cairo_region_destroy(next);
        cairo_region_destroy(opaque);
        cairo_region_destroy(cut);
    }
}

TEST(WindowCut, AFirstCutIsWhatTheWholeDrawLeftOpaqueAndIgnoresPixelsOutsideTheDraw) {
    cairo_region_t* opaque = region_of(capsule());
    cairo_region_t* first = recut(nullptr, {0, 0, 620, 252}, opaque);
    EXPECT_EQ(text_of(first), "104,50 192x2 100,52 200x36 104,88 192x2");
    // An empty first cut is a cut too: the window is cut away whole.
    cairo_region_t* none = recut(nullptr, {0, 0, 620, 252}, nullptr);
    EXPECT_EQ(text_of(none), "empty");
    // What lies outside the repainted rectangle was not drawn now, so it does not count.
    cairo_region_t* stray = region_of({{0, 0, 10, 10}});
    cairo_region_t* next = recut(first, {150, 59, 3, 22}, stray);
    EXPECT_EQ(text_of(next), "104,50 192x2 100,52 200x7 100,59 50x22 153,59 147x22 100,81 200x7 104,88 192x2");
    for (cairo_region_t* r : {opaque, first, none, stray, next}) cairo_region_destroy(r);
}

}  // namespace
