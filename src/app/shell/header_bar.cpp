#include "app/shell/header_bar.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/layout_ui/layout_actions.h"
#include "app/layout_ui/layout_menu.h"
#include "app/shell/program_entry.h"
#include "app/stream_window/stream_settings_actions.h"
#include "app/ui/text_widgets.h"

namespace qv {
namespace {

constexpr ImU32 kConnectedGreen = IM_COL32(144, 238, 144, 255);
constexpr ImU32 kStateYellow = IM_COL32(255, 255, 0, 255);
constexpr ImGuiWindowFlags kBarFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse;

// The bars take the height of their contents, which the toolkit measures in a window's first
// frame and hides it meanwhile; so in its first frame a bar gets the height of its one row
// (`row_height`), and the first frame shows it.
void set_bar_size(const char* name, float width, float row_height) {
    const bool first = ImGui::FindWindowByName(name) == nullptr;
    const float height = first ? row_height + 2.0f * ImGui::GetStyle().WindowPadding.y : 0.0f;
    ImGui::SetNextWindowSize(ImVec2(width, height));
}

bool row_button(WrapRow& row, const char* label) {
    row.place(button_width(label));
    return ImGui::Button(label);
}

void panel_layout_menu_button(WrapRow& row, LayoutState& layout, const AnalysisState& analysis, ShellState& shell,
                              StatusLine& status, const AppPlatform& platform, ShellFrame& frame) {
    if (row_button(row, "パネル / レイアウト")) ImGui::OpenPopup("##layout_menu");
    // The menu drops down from its button.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y), ImGuiCond_Appearing);
    if (ImGui::BeginPopup("##layout_menu")) {
        layout_menu(layout, analysis, shell, status, platform, frame);
        ImGui::EndPopup();
    }
}

// The import errors, all of them, in a box the wheel scrolls while the pointer rests on the line.
void import_errors_tooltip(std::span<const std::string> lines) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID scroll_id = ImGui::GetID("##import_errors_scroll");
    float scroll = storage->GetFloat(scroll_id, 0.0f);
    scroll = std::max(0.0f, scroll - ImGui::GetIO().MouseWheel * ImGui::GetTextLineHeightWithSpacing() * 3.0f);

    const float line_h = ImGui::GetTextLineHeightWithSpacing();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float height = std::min(line_h * static_cast<float>(lines.size()) + ImGui::GetStyle().WindowPadding.y,
                                  std::max(display.y * 0.6f, line_h * 3.0f));
    float width = 0.0f;
    for (const std::string& line : lines)
        width = std::max(width, ImGui::CalcTextSize(line.data(), line.data() + line.size()).x);
    width = std::min(width + ImGui::GetStyle().ScrollbarSize + 16.0f, std::max(display.x * 0.9f, 200.0f));

    ImGui::BeginTooltip();
    ImGui::BeginChild("##import_errors", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::SetScrollY(std::min(scroll, ImGui::GetScrollMaxY()));
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(lines.size()));
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) text_raw(lines[static_cast<std::size_t>(i)]);
    const float max_scroll = ImGui::GetScrollMaxY();
    ImGui::EndChild();
    ImGui::EndTooltip();
    // The child knows its height only after it was laid out once; the next frame clamps with it.
    storage->SetFloat(scroll_id, max_scroll > 0.0f ? std::min(scroll, max_scroll) : scroll);
}

}  // namespace

void header_bar_row(LayoutState& layout, const AnalysisState& analysis, ShellState& shell, StatusLine& status,
                    StreamState& stream, const AppPlatform& platform, ShellFrame& frame) {
    WrapRow row;
    ImGui::SetWindowFontScale(1.3f);
    row.place(ImGui::CalcTextSize("QUORVANE").x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("QUORVANE");
    ImGui::SetWindowFontScale(1.0f);
    const std::string version = std::string("V") + kVersionText;
    row.place(ImGui::CalcTextSize(version.c_str()).x);
    text_raw(version);
    panel_layout_menu_button(row, layout, analysis, shell, status, platform, frame);
    if (row_button(row, "配置リセット")) reset_layout(layout, status, platform, frame, false);
    if (row_button(row, "⚙ STREAM SETTINGS")) open_stream_settings_window(stream);
    row.place(1.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    // The state may carry a server's reply or a system error, drawn as it is and on one line:
    // cut with "…" to what is left of the row, whole while the pointer rests on it. It starts a
    // line of its own only when the row cannot hold even its beginning.
    const std::string state = "配信：" + stream.stream_status;
    const float whole = ImGui::CalcTextSize(state.data(), state.data() + state.size(), false).x;
    row.place(std::min(whole, ImGui::CalcTextSize("配信：").x + ImGui::GetFontSize() * 4.0f));
    text_cut_colored(stream.connected ? kConnectedGreen : kStateYellow, state, ImGui::GetContentRegionAvail().x);
}

void draw_status_message(std::string_view status, std::span<const std::string> error_lines) {
    text_raw(status);
    if (!error_lines.empty() && ImGui::IsItemHovered()) import_errors_tooltip(error_lines);
}

float draw_top_panel(LayoutState& layout, const AnalysisState& analysis, ShellState& shell, StatusLine& status,
                     StreamState& stream, const AppPlatform& platform, ShellFrame& frame) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    set_bar_size("##top_bar", vp->WorkSize.x, ImGui::GetFrameHeightWithSpacing());  // the row ends on a line break
    ImGui::Begin("##top_bar", nullptr, kBarFlags);
    header_bar_row(layout, analysis, shell, status, stream, platform, frame);
    const float height = ImGui::GetWindowHeight();
    ImGui::End();
    return height;
}

float draw_bottom_panel(const StatusLine& status, const ImportState& imports) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + vp->WorkSize.y), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    set_bar_size("##bottom_bar", vp->WorkSize.x, ImGui::GetTextLineHeight());
    ImGui::Begin("##bottom_bar", nullptr, kBarFlags);
    // The line is a copy: a hover below must not see it change under it.
    const std::string line = status.status_message;
    draw_status_message(line, imports.import_errors);
    const float height = ImGui::GetWindowHeight();
    ImGui::End();
    return height;
}

}  // namespace qv
