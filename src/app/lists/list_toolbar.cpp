// The list panel's toolbar row, the row menus and the QUEUE totals line.
#include <cmath>

#include <imgui.h>

#include "app/lists/list_toolbar.h"

#include "app/lists/queue_edit.h"
#include "app/state/app_state.h"
#include "app/ui/skin_widgets.h"

namespace qv {
namespace {

// A horizontal row that wraps to the next line when the next item would not fit.
class WrapRow {
public:
    // Window position plus content region edge gives the limit in screen coordinates, the space
    // the item rectangles in next() use.
    WrapRow() : right_(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) {}
    // Call before each item with its width.
    void next(float width) {
        // Before the first item, the last item's rectangle belongs to something outside this row,
        // so it is not read.
        if (!first_) {
            const float x = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
            // ImGui starts a new line after an item unless SameLine is called, so doing nothing
            // wraps. With the limit at 260, the previous item ending at 200 and spacing 8, a width
            // of 52 stays on the line and 53 wraps.
            if (x + width <= right_) ImGui::SameLine();
        }
        first_ = false;
    }

private:
    float right_;
    bool first_ = true;
};

float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// A vertical line with 6 points of space on either side.
void row_separator(WrapRow& row) {
    const float h = ImGui::GetFrameHeight();
    row.next(13.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The line below goes straight to the draw list and is no item; the Dummy reserves its space
    // and is what the following next() measures from.
    ImGui::Dummy(ImVec2(13.0f, h));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x + 6.0f, p.y), ImVec2(p.x + 6.0f, p.y + h),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
}

void label(WrapRow& row, const std::string& text, std::optional<ImU32> color = std::nullopt) {
    row.next(ImGui::CalcTextSize(text.c_str()).x);
    ImGui::AlignTextToFramePadding();
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, *color);
    ImGui::TextUnformatted(text.c_str());
    if (color) ImGui::PopStyleColor();
}

bool tab(WrapRow& row, const char* text, bool selected, ListPanelLayout* layout) {
    // Leaves 4 points on each side of the centred text. The width is explicit because a Selectable
    // of width 0 fills the rest of the line.
    const ImVec2 size(ImGui::CalcTextSize(text).x + 8.0f, ImGui::GetFrameHeight());
    row.next(size.x);
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    const bool clicked = ImGui::Selectable(text, selected, 0, size);
    ImGui::PopStyleVar();
    note_item(layout, text);
    return clicked;
}

// A skinned toolbar button that clicks only while enabled.
bool tool_button(WrapRow& row, const char* text, bool enabled, ListPanelLayout* layout,
                 const char* hover_text = nullptr) {
    row.next(button_width(text));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = skinned_button(text).clicked;
    ImGui::EndDisabled();
    note_item(layout, text);
    // A disabled item does not count as hovered by default; the flag lets the text show while the
    // button is greyed out too.
    if (hover_text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(hover_text);
        ImGui::EndTooltip();
    }
    return clicked && enabled;
}

// A turning arc while an import runs.
void spinner(WrapRow& row) {
    const float size = ImGui::GetTextLineHeight();
    row.next(size);
    ImGui::AlignTextToFramePadding();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, ImGui::GetFrameHeight()));
    const ImVec2 c(p.x + size * 0.5f, p.y + ImGui::GetFrameHeight() * 0.5f);
    // The angle in radians comes from the clock: 6 per second is a full turn in about 1.05
    // seconds, whatever the frame rate.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // 4.2 radians is about 240 degrees; the gap left open makes the turning visible.
    dl->PathArcTo(c, size * 0.4f, start, start + 4.2f, 16);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

void library_buttons(AppState& app, WrapRow& row, ListPanelLayout* layout, std::optional<FileAsk>& ask) {
    const bool dialogs = app.platform.file_dialogs != nullptr;
    // Without file dialogs the button still looks enabled, but a click leaves `ask` as it was.
    if (tool_button(row, "曲を追加", true, layout) && dialogs) ask = FileAsk::AddFiles;
    if (tool_button(row, "フォルダー追加", true, layout) && dialogs) ask = FileAsk::AddFolder;
    if (tool_button(row, "QUEUEへ追加", !app.selected_paths.empty(), layout))
        add_selection_to_queue(app.lists(), app.playback(), app.status());
    if (tool_button(row, "BPM／ビート一括解析", can_analyse_beats(app.analysis(), app.lists()), layout,
                    "選択は不要です。曲一覧の全曲が対象です。波形解析中なら完了後に開始します。"))
        start_beat_analysis(app);
    if (tool_button(row, "M3U読み込み", true, layout) && dialogs) ask = FileAsk::ReadPlaylist;
    label(row, std::to_string(app.library.size()) + " 曲");
}

void queue_buttons(AppState& app, WrapRow& row, ListPanelLayout* layout, std::optional<FileAsk>& ask) {
    // Each condition is evaluated when its button is drawn, after the actions of the buttons
    // before it, so a removal here already decides in this frame whether ↑ and ↓ are enabled.
    if (tool_button(row, "QUEUEから外す", can_remove_queue_selection(app.lists(), app.playback()), layout))
        remove_queue_selection(app.lists(), app.playback(), app.status());
    if (tool_button(row, "↑", can_move_queue_selection_up(app.lists(), app.playback()), layout))
        move_queue_selection_up(app.lists(), app.playback());
    if (tool_button(row, "↓", can_move_queue_selection_down(app.lists(), app.playback()), layout))
        move_queue_selection_down(app.lists(), app.playback());
    if (tool_button(row, "M3U書き出し", can_export_queue(app.lists(), app.imports()), layout) && app.platform.file_dialogs)
        ask = FileAsk::ExportQueue;
}

bool menu_entry(const char* text, bool enabled, ListPanelLayout* layout) {
    const bool clicked = ImGui::MenuItem(text, nullptr, false, enabled);
    // The prefix keeps a menu entry apart from a toolbar button with the same text: "QUEUEへ追加" is
    // both, and item() returns only the first match.
    note_item(layout, std::string("menu:") + text);
    return clicked && enabled;
}

}  // namespace

std::optional<FileAsk> draw_list_toolbar(AppState& app, ListPanelLayout* layout) {
    std::optional<FileAsk> ask;
    WrapRow row;
    // A reference into the app's layout: a tab click is stored at once, and the buttons below
    // follow it in the same frame.
    std::string& tab_key = app.layout.active_list_tab;
    if (tab(row, "曲一覧", tab_key == "library", layout)) tab_key = "library";
    if (tab(row, "QUEUE", tab_key == "queue", layout)) tab_key = "queue";
    row_separator(row);
    // Any value other than "queue" gets the library buttons, even one that highlights neither tab.
    if (tab_key == "queue")
        queue_buttons(app, row, layout, ask);
    else
        library_buttons(app, row, layout, ask);
    if (import_pending(app.imports())) {
        spinner(row);
        label(row, "取り込み中…");
        note_item(layout, "取り込み中…");
    }
    return ask;
}

// Only records the choice in `requests`; the lists do not change while the menu is drawn.
void library_row_menu(ListRequests& requests, std::size_t row, const Track& track, bool import_pending, bool playing,
                      ListPanelLayout* layout) {
    // Deleting and clearing need playback stopped and no import pending; adding to the QUEUE does
    // not.
    const bool editable = !playing && !import_pending;
    if (menu_entry("QUEUEへ追加", true, layout)) requests.add_to_queue = row;
    if (menu_entry("曲一覧から削除", editable, layout)) requests.remove_from_library = track.path;
    if (menu_entry("曲一覧とQUEUEをクリア", editable, layout)) requests.clear_all = true;
}

void queue_row_menu(bool can_play_next, ListRequests& requests, std::size_t index, bool import_pending, bool playing,
                    ListPanelLayout* layout) {
    // The caller's `can_play_next` alone decides here, so this entry can be enabled during
    // playback, unlike clearing.
    if (menu_entry("次に再生", can_play_next, layout)) requests.play_next = index;
    if (menu_entry("QUEUEをクリア", !playing && !import_pending, layout)) requests.clear_queue = true;
}

void draw_queue_totals(const QueueTotals& t) {
    WrapRow row;
    label(row, "QUEUE " + std::to_string(t.count) + "曲", IM_COL32_WHITE);  // the strong text colour
    label(row, "合計 " + hours_minutes_seconds_text(t.total));
    if (t.unanalysed > 0) label(row, "（未解析 " + std::to_string(t.unanalysed) + "曲）");
    // The remaining part is shown only during playback; returning before the separator avoids a
    // line with nothing after it.
    if (!t.playing) return;
    row_separator(row);
    label(row, "残り " + std::to_string(t.remaining_count) + "曲 / " + hours_minutes_seconds_text(t.remaining));
    if (t.remaining_unanalysed > 0) label(row, "（未解析 " + std::to_string(t.remaining_unanalysed) + "曲）");
}

}  // namespace qv
