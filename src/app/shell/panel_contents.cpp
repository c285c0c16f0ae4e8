#include "app/shell/panel_contents.h"

#include <imgui.h>

#include "app/controls/control_panel.h"
#include "app/decks/deck_card.h"
#include "app/lists/list_panel.h"
#include "app/state/app_state.h"

namespace qv {
namespace {

constexpr float kGripSize = 16.0f;

// The grip lives in a child window of its own, submitted after the contents, so that it stays
// above whatever the contents put into the corner (a table's own scrolling area, say).
ResizeRequest resize_grip(ImVec2 origin, float width, float height) {
    const ImVec2 corner(origin.x + width, origin.y + height);
    ImGui::SetCursorScreenPos(ImVec2(corner.x - kGripSize, corner.y - kGripSize));
    ImGui::BeginChild("grip", ImVec2(kGripSize, kGripSize), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
    ImGui::InvisibleButton("grip", ImVec2(kGripSize, kGripSize));
    const bool dragged = ImGui::IsItemActive();
    if (dragged || ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(corner.x - kGripSize, corner.y), ImVec2(corner.x, corner.y - kGripSize),
                                        ImGui::GetColorU32(ImGuiCol_Text), 2.0f);
    ImGui::EndChild();
    ResizeRequest request;
    if (dragged) {
        request.dx = ImGui::GetIO().MouseDelta.x;
        request.dy = ImGui::GetIO().MouseDelta.y;
    }
    return request;
}

}  // namespace

ResizeRequest draw_panel_contents(std::string_view key, float width, float height, bool locked, AppState& app) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const bool control_panel = key == "controls" || key == "master" || key == "mc";
    ImGui::PushID(key.data(), key.data() + key.size());
    // Exactly the stored size; only the control panels scroll (vertically), the others fit.
    ImGui::BeginChild("contents", ImVec2(width, height), false,
                      control_panel ? ImGuiWindowFlags_None
                                    : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (key == "deck_a")
        draw_deck_card(DeckSide::A, app.lists(), app.playback(), app.engine(), app.shell());
    else if (key == "deck_b")
        draw_deck_card(DeckSide::B, app.lists(), app.playback(), app.engine(), app.shell());
    else if (key == "list")
        draw_list_panel(app);
    else if (control_panel)
        draw_control_panel_contents(key, app);
    ImGui::EndChild();
    ResizeRequest request;
    if (!locked) request = resize_grip(origin, width, height);
    ImGui::PopID();
    return request;
}

}  // namespace qv
