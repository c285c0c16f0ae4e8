/*
 * Tells a title-bar drag from other window moves by where the press landed, and ends the others in
 * the toolkit's internal state.
 */
#include "app/shell/window_moves.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace qv {

std::optional<MovingWindow> window_moved_by_title_bar(const char* name, bool locked, float title_bar_height) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    ImGuiContext& g = *GImGui;
    if (!w || !g.MovingWindow || g.MovingWindow->RootWindow != w) return std::nullopt;
    const ImVec2 at = g.ActiveIdClickOffset;  // where the press was, from the window's corner
    if (!locked && at.y >= 0.0f && at.y < title_bar_height) return MovingWindow{w->Pos.x, w->Pos.y, w->Collapsed};
    // Only the move's own active id is cleared; another item's stays.
    if (g.ActiveId == g.MovingWindow->MoveId) ImGui::ClearActiveID();
    g.MovingWindow = nullptr;
    return std::nullopt;
}

}  // namespace qv
