#include "app/shell/panel_windows.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "app/layout_ui/layout_actions.h"
#include "app/layout_ui/panel_geometry.h"
#include "app/shell/panel_contents.h"
#include "app/shell/window_moves.h"
#include "app/state/app_state.h"

namespace qv {
namespace {

// The outer rectangle of a panel is its content plus 14 across and 50 down, 28 when folded:
// the window's padding and title bar are sized so that the windows on screen are exactly that.
constexpr float kTitleBarHeight = 28.0f;
const ImVec2 kWindowPadding(7.0f, 11.0f);

// The key and the layout generation make the identity, so a layout reset gives new windows that
// the toolkit knows nothing of. A key repeated in a hand-edited file gets a window of its own.
std::string window_name(const PanelPref& p, std::uint64_t generation, int repeat) {
    std::string name = panel_title(p.key) + "###panel/" + p.key + "/" + std::to_string(generation);
    if (repeat > 0) name.append("/").append(std::to_string(repeat));
    return name;
}

}  // namespace

bool apply_panel_window_report(LayoutPrefs& layout, std::size_t index, const PanelWindowReport& r) {
    PanelPref& p = layout.panels[index];
    const bool locked = p.locked || layout.layout_locked;
    const OuterRect grown{r.x0, r.y0, r.x1 + r.dx, r.y1 + r.dy};
    const bool overlaps = overlaps_other_visible_panel(layout.panels, index, grown);
    const bool visibility_changed = p.visible != r.open;
    p.visible = r.open;
    bool changed = std::fabs(p.x - r.x0) > 0.5f || std::fabs(p.y - r.y0) > 0.5f || r.folded != p.collapsed ||
                   visibility_changed;
    if (!locked && !overlaps) {
        p.x = r.x0;
        p.y = r.y0;
    }
    if (!overlaps) p.collapsed = r.folded;
    if (!r.folded && !locked && !overlaps && (r.dx != 0.0f || r.dy != 0.0f)) {
        p.width = std::clamp(p.width + r.dx, 240.0f, 1800.0f);
        p.height = std::clamp(p.height + r.dy, 55.0f, 1200.0f);
        changed = true;
    }
    return changed;
}

void draw_panel_windows(AppState& app) {
    for (std::size_t i = 0; i < app.layout.panels.size(); ++i) {
        const PanelPref p = app.layout.panels[i];
        if (!p.visible) continue;
        const auto earlier = app.layout.panels.begin() + static_cast<std::ptrdiff_t>(i);
        const int repeat = static_cast<int>(std::count_if(app.layout.panels.begin(), earlier,
                                                          [&](const PanelPref& q) { return q.key == p.key; }));
        const bool locked = p.locked || app.layout.layout_locked;
        const std::string name = window_name(p, app.layout.layout_generation, repeat);

        // A panel at rest goes where its record says; one being dragged goes where the toolkit
        // takes it, unless it would touch another panel there: then it stays at its last place.
        // Panels move by their title bar only: a press elsewhere on the body (on a card, between
        // controls) is not a move.
        const auto moving = window_moved_by_title_bar(name.c_str(), locked, kTitleBarHeight);
        const ImVec2 proposed = moving ? ImVec2(moving->x, moving->y) : ImVec2(p.x, p.y);
        ImVec2 place = proposed;
        if (moving) {
            const OuterRect at{proposed.x, proposed.y, proposed.x + p.width + 14.0f,
                               proposed.y + (moving->collapsed ? 28.0f : p.height + 50.0f)};
            if (overlaps_other_visible_panel(app.layout.panels, i, at)) place = ImVec2(p.x, p.y);
        }
        ImGui::SetNextWindowPos(place, ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(p.width + 14.0f, p.height + 50.0f), ImGuiCond_Always);
        ImGui::SetNextWindowCollapsed(p.collapsed, ImGuiCond_Once);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kWindowPadding);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, (kTitleBarHeight - ImGui::GetFontSize()) * 0.5f));
        ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
        if (locked) flags |= ImGuiWindowFlags_NoMove;
        bool open = true;
        const bool body = ImGui::Begin(name.c_str(), &open, flags);
        ImGui::PopStyleVar(2);
        const bool folded = ImGui::IsWindowCollapsed();
        const ImVec2 size = ImGui::GetWindowSize();
        PanelWindowReport report;
        report.folded = folded;
        report.open = open;
        if (body && !folded) {
            const ResizeRequest request = draw_panel_contents(p.key, p.width, p.height, locked, app);
            report.dx = request.dx;
            report.dy = request.dy;
        }
        report.x0 = proposed.x;
        report.y0 = proposed.y;
        report.x1 = proposed.x + size.x;
        report.y1 = proposed.y + size.y;
        ImGui::End();

        if (i >= app.layout.panels.size()) break;  // the contents never change the panel list, but be safe
        if (apply_panel_window_report(app.layout, i, report)) stamp_layout(app.layout_state(), app.platform);
        // A fold or unfold that would touch another panel is not kept: the window follows the record.
        if (report.open && report.folded != app.layout.panels[i].collapsed)
            ImGui::SetWindowCollapsed(name.c_str(), app.layout.panels[i].collapsed, ImGuiCond_Always);
    }
}

}  // namespace qv
