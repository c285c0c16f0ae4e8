#include "app/ui/text_widgets.h"

#include <algorithm>
#include <vector>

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

void text_wrapped_raw(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    text_raw(text);
    ImGui::PopTextWrapPos();
}

std::string cut_to_width(std::string_view text, float max_width, const std::function<float(std::string_view)>& width_of) {
    if (text.empty() || width_of(text) <= max_width) return std::string(text);
    // Where a cut may go: before any byte that does not continue a character.
    std::vector<std::size_t> cuts{0};
    for (std::size_t i = 1; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    // Blanks before the ellipsis would only take room.
    const auto with_ellipsis = [&](std::size_t end) {
        std::string_view start = text.substr(0, end);
        while (!start.empty() && (start.back() == ' ' || start.back() == '\t')) start.remove_suffix(1);
        return std::string(start) + "…";
    };
    // The widths grow with the cut's place: search for the last one that fits.
    std::size_t fitting = 0, beyond = cuts.size();  // cuts before `fitting` fit, from `beyond` on none
    while (fitting < beyond) {
        const std::size_t mid = fitting + (beyond - fitting) / 2;
        if (width_of(with_ellipsis(cuts[mid])) <= max_width)
            fitting = mid + 1;
        else
            beyond = mid;
    }
    return fitting == 0 ? std::string() : with_ellipsis(cuts[fitting - 1]);
}

void text_cut_colored(ImU32 color, std::string_view text, float max_width) {
    const std::string shown = cut_to_width(text, max_width, [](std::string_view s) {
        return ImGui::CalcTextSize(s.data(), end_of(s), false).x;
    });
    text_raw_colored(color, shown);
    if (shown != text) item_tooltip(text);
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
