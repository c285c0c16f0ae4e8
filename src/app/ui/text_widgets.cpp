#include "app/ui/text_widgets.h"

#include <algorithm>

#include <imgui_internal.h>

#include "app/ui/fonts.h"

namespace qv {
namespace {

const char* end_of(std::string_view text) { return text.data() + text.size(); }

}  // namespace

void text_raw(std::string_view text) { ImGui::TextUnformatted(text.data(), end_of(text)); }

void text_raw_colored(ImU32 color, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    text_raw(text);
    ImGui::PopStyleColor();
}

void small_text_raw(std::string_view text) {
    // A font of its own size: scaling the body font down loses thin strokes (the minus of −∞).
    ImGui::PushFont(small_font());
    text_raw(text);
    ImGui::PopFont();
}

void heading_text(std::string_view text) {
    ImGui::SetWindowFontScale(1.3f);
    text_raw(text);
    ImGui::SetWindowFontScale(1.0f);
}

void text_elided(std::string_view text) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float height = ImGui::GetTextLineHeight();
    ImGui::Dummy(ImVec2(width, height));
    const ImVec2 size = ImGui::CalcTextSize(text.data(), end_of(text), false);
    const ImVec2 max(pos.x + width, pos.y + height);
    // Given its end, the ellipsis renderer draws the bytes as they are (no "##" cut).
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), pos, max, max.x, max.x, text.data(), end_of(text), &size);
}

void item_tooltip(std::string_view text, ImGuiHoveredFlags flags) {
    if (!ImGui::IsItemHovered(flags)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
    text_raw(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool begin_combo_raw(const char* id, std::string_view preview) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = ImGui::CalcItemWidth();
    const float height = ImGui::GetFrameHeight();
    const bool open = ImGui::BeginCombo(id, "");
    // The closed text goes over the frame, left of the arrow button, clipped to it.
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec4 clip(pos.x, pos.y, pos.x + std::max(width - height, 0.0f), pos.y + height);
    dl->AddText(nullptr, 0.0f, ImVec2(pos.x + pad.x, pos.y + pad.y), ImGui::GetColorU32(ImGuiCol_Text), preview.data(),
                end_of(preview), 0.0f, &clip);
    return open;
}

bool selectable_raw(std::string_view text, bool selected) {
    ImGui::PushID(text.data(), end_of(text));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), end_of(text), false);
    const bool clicked = ImGui::Selectable("##entry", selected, 0, ImVec2(size.x, 0.0f));
    ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text.data(), end_of(text));
    ImGui::PopID();
    return clicked;
}

void WrapRow::place(float item_width) {
    if (first_) {
        first_ = false;
        return;
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float next_x = ImGui::GetItemRectMax().x + spacing;
    if (next_x + item_width <= right) ImGui::SameLine();
}

float button_width(std::string_view label) {
    return ImGui::CalcTextSize(label.data(), end_of(label), true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

}  // namespace qv
