/*
 * Pins down how panels are measured and tested against one another. A panel's stored position and
 * size become an outer rectangle, which is 14 wider and 50 taller than the stored size, or 28 high
 * when collapsed, and those rectangles are then compared. Touching edges count as overlap.
 */
#include "app/layout_ui/panel_geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

PanelPref panel(float x, float y, float w, float h, bool collapsed = false, bool visible = true) {
    PanelPref p;
    p.key = "k";
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.collapsed = collapsed;
    p.visible = visible;
    return p;
}

TEST(PanelGeometry, OuterRectanglesAndOverlap) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PanelPref left = panel(0, 0, 100, 100);  // outer (0,0)-(114,150)
    struct Case {
        const char* name;
        PanelPref other;
        bool overlaps;
    } cases[] = {
        {"touching on the right edge", panel(114, 0, 50, 50), true},
        {"one point to the right", panel(114.5f, 0, 50, 50), false},
        {"touching the bottom edge", panel(0, 150, 50, 50), true},
        {"below the bottom edge", panel(0, 150.5f, 50, 50), false},
        {"folded panel above ends at 28", panel(0, -28, 50, 500, true), true},
        {"folded panel above, just clear", panel(0, -28.5f, 50, 500, true), false},
        {"inside", panel(10, 10, 10, 10), true},
        {"a position that is not a number", panel(nan, 0, 50, 50), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outer_rects_overlap(panel_outer_rect(left), panel_outer_rect(c.other)), c.overlaps) << c.name;
        // Both orders are checked because overlap has to be symmetric, also for NaN.
        EXPECT_EQ(outer_rects_overlap(panel_outer_rect(c.other), panel_outer_rect(left)), c.overlaps) << c.name;
    }
}

// Panel 1 lies over panel 0 but is hidden, so index 0 is free. Hidden panel 1 itself is still
// checked against visible panel 0. In the last check the rectangle reaches x = 500, where panel 2
// begins, and touching is enough.
TEST(PanelGeometry, OnlyOtherVisiblePanelsCount) {
    const PanelPref panels[] = {panel(0, 0, 100, 100), panel(50, 50, 10, 10, false, false), panel(500, 0, 10, 10)};
    EXPECT_FALSE(overlaps_other_visible_panel(panels, 0, panel_outer_rect(panels[0])));
    EXPECT_TRUE(overlaps_other_visible_panel(panels, 1, panel_outer_rect(panels[1])));
    EXPECT_TRUE(overlaps_other_visible_panel(panels, 0, {0, 0, 500, 10}));
}

}  // namespace
}  // namespace qv
