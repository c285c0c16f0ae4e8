#pragma once
// The one place the panel windows reach past Dear ImGui's public interface: where a window is
// while the toolkit moves it, and cancelling a move that did not start on the title bar.
//
// The toolkit's own switch for moving by the title bar only (`ConfigWindowsMoveFromTitleBarOnly`)
// measures the title bar with the style in force at the end of the frame, not with the taller
// padding the panels push for theirs: it would refuse presses in the lower third of their
// 28-point title bars.

#include <optional>

namespace qv {

struct MovingWindow {
    float x = 0.0f, y = 0.0f;  // where the toolkit has taken it this frame
    bool collapsed = false;
};

// The window `name` while the toolkit moves it by a press in its top `title_bar_height` points.
// A move that started anywhere else on the window, or any move of a locked one, is cancelled
// here and none is returned.
std::optional<MovingWindow> window_moved_by_title_bar(const char* name, bool locked, float title_bar_height);

}  // namespace qv
