#pragma once
// The six panels as floating windows: placed from their stored records every frame, moved by
// the title bar, folded, closed and resized by their grip, and never stored overlapping.

#include <cstddef>

namespace qv {

class AppState;
struct LayoutPrefs;

// What the toolkit showed of one panel window in one frame.
struct PanelWindowReport {
    float x0 = 0.0f, y0 = 0.0f;  // top-left: the toolkit's position, or the one it was given
    float x1 = 0.0f, y1 = 0.0f;  // bottom-right of the outer rectangle
    bool folded = false;
    bool open = true;            // the close button's flag
    float dx = 0.0f, dy = 0.0f;  // the resize request of the contents
};

// Carries a shown window's frame into `layout.panels[index]`: refuses what would overlap another
// visible panel and clamps sizes. True when the layout changed (the caller stamps it).
bool apply_panel_window_report(LayoutPrefs& layout, std::size_t index, const PanelWindowReport& report);

// One window per visible panel, in list order (step of the frame after the window frame).
void draw_panel_windows(AppState& app);

}  // namespace qv
