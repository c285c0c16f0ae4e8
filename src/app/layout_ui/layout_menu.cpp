/*
 * Draws the menu's controls with ImGui, which edit the layout state in place. A changed checkbox
 * or size stamps the layout to be saved later, while the save and arrangement buttons act at once
 * and close the pop-up. Each panel row is drawn on the live record and then checked against a copy
 * taken before it, so that an edit which makes panels overlap can be taken back.
 */
#include "app/layout_ui/layout_menu.h"

#include <imgui.h>

#include "app/analysis/analysis_actions.h"
#include "app/layout_ui/layout_actions.h"
#include "app/ui/text_widgets.h"
#include "common/text_decoding.h"

namespace qv {
namespace {

void panel_size_menu(bool& changed, float& width, float& height) {
    text_raw("幅 / 高さ（内容領域）");
    ImGui::SetNextItemWidth(120.0f);
    // The drag call stands to the right of |=, so it runs and draws even when changed is already
    // true. AlwaysClamp holds typed values to the range too.
    changed |= ImGui::DragFloat("##width", &width, 1.0f, 240.0f, 1800.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp);
    ImGui::SetNextItemWidth(120.0f);
    changed |= ImGui::DragFloat("##height", &height, 1.0f, 55.0f, 1200.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp);
}

void panel_menu(PanelPref& panel, LayoutState& layout, const AppPlatform& platform) {
    bool changed = ImGui::Checkbox(panel_title(panel.key).c_str(), &panel.visible);
    ImGui::SameLine();
    changed |= ImGui::Checkbox("固定サイズ", &panel.locked);
    ImGui::SameLine();
    if (ImGui::BeginMenu("サイズ")) {
        panel_size_menu(changed, panel.width, panel.height);
        ImGui::EndMenu();
    }
    if (changed) stamp_layout(layout, platform);
}

void analysis_cache_folder_menu(LayoutState& layout, const AnalysisState& analysis, ShellState& shell,
                                 const AppPlatform& platform) {
    // A folder name is the file system's, shown as it is (broken UTF-8 repaired).
    text_raw(to_valid_utf8(resolve_analysis_cache_dir(layout, platform)));
    ImGui::BeginDisabled(!analysis_cache_folder_changeable(analysis));
    // The button only leaves a request in the shell state; the folder does not change here.
    if (ImGui::Button("フォルダーを選択…")) shell.file_ask = FileAsk::AnalysisCacheFolder;
    if (ImGui::Button("EXE横のAnalysisCacheに戻す")) reset_analysis_cache_folder(layout, analysis, platform);
    ImGui::EndDisabled();
}

void analysis_folder_menu_button(LayoutState& layout, const AnalysisState& analysis, ShellState& shell,
                                 const AppPlatform& platform) {
    if (ImGui::BeginMenu("解析データ保存先")) {
        analysis_cache_folder_menu(layout, analysis, shell, platform);
        ImGui::EndMenu();
    }
}

}  // namespace

void layout_menu(LayoutState& layout, const AnalysisState& analysis, ShellState& shell, StatusLine& status,
                 const AppPlatform& platform, ShellFrame& frame) {
    analysis_folder_menu_button(layout, analysis, shell, platform);
    ImGui::Separator();
    if (ImGui::Checkbox("すべてのパネルを固定", &layout.layout.layout_locked)) stamp_layout(layout, platform);
    ImGui::Separator();
    auto& panels = layout.layout.panels;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        // A copy, not a reference, because the row writes into panels[i] itself. A panel at x 0
        // with width 240 ends at 254 outside; widened to 246 it ends at 260 and touches a visible
        // neighbour beside it that starts there, so the copy is put back.
        const PanelPref snapshot = panels[i];
        // The rows repeat labels such as 固定サイズ and ##width, and ImGui tells controls apart by ID,
        // so the row number keeps them distinct.
        ImGui::PushID(static_cast<int>(i));
        panel_menu(panels[i], layout, platform);
        ImGui::PopID();
        // A panel never comes back onto, or grows into, another visible one.
        undo_overlapping_panel_edit(panels, i, snapshot);
    }
    ImGui::Separator();
    if (ImGui::Button("レイアウト保存")) {
        save_layout_settings(layout, status, platform);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button("コンパクト表示")) {
        reset_layout(layout, status, platform, frame, true);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button("標準配置へ戻す")) {
        reset_layout(layout, status, platform, frame, false);
        ImGui::CloseCurrentPopup();
    }
    small_text_raw("固定を解除：タイトルバーで移動 / 右下で伸縮");
}

}  // namespace qv
