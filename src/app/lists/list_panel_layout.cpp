/*
 * Records where ImGui items were drawn and finds rectangles again by label, index or key, through
 * linear searches that return the first match or nullopt.
 */
#include "app/lists/list_panel_layout.h"

#include <imgui.h>

namespace qv {

void note_item(ListPanelLayout* layout, std::string label) {
    if (!layout) return;
    // These are screen coordinates of the item submitted last, so the call must directly follow
    // that item.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    layout->items.emplace_back(std::move(label), ScreenRect{a.x, a.y, b.x, b.y});
}

std::optional<ScreenRect> ListPanelLayout::item(const std::string& label) const {
    for (const auto& [l, r] : items)
        if (l == label) return r;
    return std::nullopt;
}
std::optional<ScreenRect> ListPanelLayout::row(std::size_t index) const {
    for (const auto& [i, r] : rows)
        if (i == index) return r;
    return std::nullopt;
}
std::optional<ScreenRect> ListPanelLayout::header(const std::string& key) const {
    for (const auto& c : header_cells)
        if (c.key == key) return c.rect;
    return std::nullopt;
}

}  // namespace qv
