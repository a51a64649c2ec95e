// The cut of a see-through window from the outline its page tells: which
// pixels a few rounded boxes cover, and which outlines are refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/linux/window_outline.h"

namespace zelmapp::platform::lnx {
namespace {

struct Cut {
    cairo_region_t* region;
    explicit Cut(const std::vector<OutlineBox>& boxes, int width = 620, int height = 252)
        : region(outline_region(boxes, width, height)) {}
    ~Cut() { cairo_region_destroy(region); }
    bool in(int x, int y) const { return cairo_region_contains_point(region, x, y); }
    long area() const {
        long sum = 0;
        for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            sum += static_cast<long>(r.width) * r.height;
        }
        return sum;
    }
    cairo_rectangle_int_t extents() const {
        cairo_rectangle_int_t r;
        cairo_region_get_extents(region, &r);
        return r;
    }
};

TEST(WindowOutline, ARoundedBoxCoversThePixelsWhoseCentresItHolds) {
    struct Point {
        int x, y;
        bool in;
    };
    struct Case {
        const char* name;
        std::vector<OutlineBox> boxes;
        cairo_rectangle_int_t extents;
        long area_min, area_max;
        std::vector<Point> points;
    };
    const std::vector<Case> cases = {
        // The capsule: 90 × 40 with round ends. Its corners lose (4 − π) r² ≈ 343 pixels.
        {"capsule",
         {{10, 5, 90, 40, 20}},
         {10, 5, 90, 40},
         3600 - 350,
         3600 - 335,
         {{10, 5, false}, {99, 44, false}, {10, 25, true}, {99, 25, true}, {55, 5, true}, {55, 44, true}, {25, 5, false},
          {30, 5, true}, {55, 45, false}, {100, 25, false}}},
        // No corner: the box itself.
        {"square", {{3, 4, 10, 6, 0}}, {3, 4, 10, 6}, 60, 60, {{3, 4, true}, {12, 9, true}, {13, 9, false}}},
        // A corner larger than the box allows is cut to a half side: a disc.
        {"disc", {{0, 0, 20, 20, 50}}, {0, 0, 20, 20}, 300, 320, {{0, 0, false}, {10, 10, true}, {0, 10, true}, {2, 2, false}}},
        // Edges between pixels: a pixel is in when its centre is.
        {"fractional", {{0.4, 0.6, 10, 10, 0}}, {0, 1, 10, 10}, 100, 100, {{0, 0, false}, {0, 1, true}, {9, 10, true}, {10, 5, false}}},
        {"fractional past half", {{0.6, 0.4, 10, 10, 0}}, {1, 0, 10, 10}, 100, 100, {{0, 5, false}, {10, 9, true}}},
        // The capsule with a keycap under it: the gap between them stays out.
        {"two boxes",
         {{289, 78, 90, 40, 20}, {289, 124, 30, 18, 4}},
         {289, 78, 90, 64},
         3250 + 30 * 18 - 16,
         3265 + 30 * 18,
         {{300, 121, false}, {300, 130, true}, {330, 130, false}, {334, 100, true}}},
        // Past the window's edges nothing is cut: the boxes are clipped to it.
        {"clipped", {{-5, 240, 30, 40, 0}}, {0, 240, 25, 12}, 300, 300, {{0, 251, true}, {0, 239, false}}},
        // Nothing drawn, nothing shown.
        {"empty", {}, {0, 0, 0, 0}, 0, 0, {{300, 100, false}}},
        {"no area", {{10, 10, 0, 40, 0}, {10, 10, 40, -3, 0}}, {0, 0, 0, 0}, 0, 0, {{10, 10, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cut cut(c.boxes);
        const auto e = cut.extents();
        EXPECT_EQ(e.x, c.extents.x);
        EXPECT_EQ(e.y, c.extents.y);
        EXPECT_EQ(e.width, c.extents.width);
        EXPECT_EQ(e.height, c.extents.height);
        EXPECT_GE(cut.area(), c.area_min);
        EXPECT_LE(cut.area(), c.area_max);
        for (const auto& p : c.points) EXPECT_EQ(cut.in(p.x, p.y), p.in) << p.x << "," << p.y;
    }
}

// The cut is the outline as it is now, whatever was cut before: a narrower
// face after a wider one leaves nothing of the wider standing.
TEST(WindowOutline, ANarrowerOutlineIsCutWholeAndSymmetric) {
    Cut wide({{289, 78, 200, 40, 20}});
    Cut narrow({{289, 78, 90, 40, 20}});
    EXPECT_TRUE(wide.in(450, 98));
    EXPECT_FALSE(narrow.in(450, 98));
    EXPECT_EQ(narrow.extents().width, 90);
    // Both round ends are alike: each row's span is centred on the box's.
    for (int row = 78; row < 118; ++row) {
        int left = -1, right = -1;
        for (int x = 289; x < 379; ++x)
            if (narrow.in(x, row)) {
                if (left < 0) left = x;
                right = x;
            }
        ASSERT_GE(left, 0) << row;
        EXPECT_EQ(left - 289, 378 - right) << row;
    }
}

TEST(WindowOutline, OnlyAListOfFewWholeBoxesIsTaken) {
    const auto box = R"({"x": 1, "y": 2, "width": 3, "height": 4, "radius": 1.5})";
    std::string many = R"({"boxes": [)";
    for (size_t i = 0; i <= MAX_OUTLINE_BOXES; ++i) many += std::string(i ? "," : "") + box;
    many += "]}";
    const struct {
        std::string args;
        bool taken;
    } cases[] = {
        {R"({"boxes": []})", true},
        {std::string(R"({"boxes": [)") + box + "]}", true},
        {R"([])", false},
        {R"({})", false},
        {R"({"boxes": {}})", false},
        {R"({"boxes": [{"x": 1, "y": 2, "width": 3, "height": 4}]})", false},
        {R"({"boxes": [{"x": "1", "y": 2, "width": 3, "height": 4, "radius": 0}]})", false},
        {R"({"boxes": [{"x": 1e300, "y": 2, "width": 3, "height": 4, "radius": 0}]})", false},
        {R"({"boxes": [7]})", false},
        {many, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_outline(nlohmann::json::parse(c.args));
        EXPECT_EQ(parsed.has_value(), c.taken) << c.args;
    }
    auto one = parse_outline(nlohmann::json::parse(std::string(R"({"boxes": [)") + box + "]}"));
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].x, 1);
    EXPECT_EQ((*one)[0].height, 4);
    EXPECT_EQ((*one)[0].radius, 1.5);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
