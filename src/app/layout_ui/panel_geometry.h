#pragma once
// The outer rectangle of a panel window and the rule that keeps panels apart: moving and
// resizing panels and the layout menu all judge overlap the same way.

#include <cstddef>
#include <span>

#include "layout/layout_prefs.h"

namespace qv {

struct OuterRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The window around a panel's content: 14 wider, and 50 taller (28 in all when folded).
inline OuterRect panel_outer_rect(const PanelPref& p) {
    return {p.x, p.y, p.x + p.width + 14.0f, p.y + (p.collapsed ? 28.0f : p.height + 50.0f)};
}

// Touching edges overlap; a comparison with a value that is not a number counts as apart.
inline bool outer_rects_overlap(const OuterRect& a, const OuterRect& b) {
    return b.x0 <= a.x1 && a.x0 <= b.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Whether `rect` overlaps the outer rectangle of any visible panel other than the one at `self`.
inline bool overlaps_other_visible_panel(std::span<const PanelPref> panels, std::size_t self, const OuterRect& rect) {
    for (std::size_t j = 0; j < panels.size(); ++j)
        if (j != self && panels[j].visible && outer_rects_overlap(rect, panel_outer_rect(panels[j]))) return true;
    return false;
}

}  // namespace qv
