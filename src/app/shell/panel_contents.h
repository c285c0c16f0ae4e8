#pragma once
// What fills a panel window: a content area of exactly the panel's stored size, chosen by the
// panel key, with a corner grip that asks for a resize while it is dragged.

#include <string_view>

namespace qv {

class AppState;

struct ResizeRequest {
    float dx = 0.0f;
    float dy = 0.0f;
};

// Draws the contents of the panel `key` into the current window: `deck_a` and `deck_b` are the
// deck cards, `list` the library and QUEUE lists, the others the control panels in a vertically
// scrolling area. An unlocked panel gets the grip; the result is the pointer's movement of this
// frame while the grip is dragged, else (0, 0).
ResizeRequest draw_panel_contents(std::string_view key, float width, float height, bool locked, AppState& app);

}  // namespace qv
