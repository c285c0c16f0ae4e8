// The list panel's tables: the header row with its column menu, resizing and reordering, the
// rows with their marks and mouse actions; only the rows in view are laid out.
#include "app/lists/list_panel.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/layout_ui/layout_actions.h"
#include "app/lists/list_columns.h"
#include "app/lists/list_sort.h"
#include "app/lists/list_toolbar.h"
#include "app/lists/queue_edit.h"
#include "app/state/app_state.h"
#include "common/text_decoding.h"

namespace qv {
namespace {

constexpr float kHeaderHeight = 22.0f;
constexpr float kRowHeight = 20.0f;
constexpr float kMarkWidth = 64.0f;
constexpr float kGap = 5.0f;  // resize handle / space after each cell
// Limits for dragging a resize handle; a width that arrives from the stored layout is not clamped
// here.
constexpr float kMinColumnWidth = 52.0f;
constexpr float kMaxColumnWidth = 520.0f;
const ImU32 kMarkDim = IM_COL32(160, 160, 160, 255);
const ImU32 kOutline = IM_COL32(95, 130, 140, 255);

// Reads ImGui's last item, so it has to be called before another item is submitted.
ScreenRect last_item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}

// Text clipped to its cell, 2 points in from the left edge, centred vertically.
void cell_text(ImDrawList* dl, ImVec2 min, ImVec2 max, const std::string& text, ImU32 color) {
    if (text.empty()) return;
    // A 20-point cell with a 14-point font puts the text 3 points below the top.
    const float y = min.y + (max.y - min.y - ImGui::GetFontSize()) * 0.5f;
    const ImVec4 clip(min.x, min.y, max.x, max.y);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x + 2.0f, y), color, text.data(),
                text.data() + text.size(), 0.0f, &clip);
}

// Must add up exactly as draw_row_cells steps x, or the clickable rectangle and the painted cells
// drift apart. Visible columns of 200 and 100 give 64 + 205 + 105 = 374.
float row_width(const std::vector<ColumnPref>& columns) {
    float w = kMarkWidth;
    for (const auto& c : columns)
        if (c.visible) w += c.width + kGap;
    return w;
}

void draw_row_cells(ImVec2 origin, const char* mark, bool selected, const std::vector<ColumnPref>& columns,
                    const Track& track) {
    // Everything goes through the draw list and submits no item, so the row's invisible button
    // stays the last item for the hover, click and rectangle queries that callers make after
    // row_item.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    cell_text(dl, origin, ImVec2(origin.x + kMarkWidth, origin.y + kRowHeight), mark,
              selected ? IM_COL32_WHITE : kMarkDim);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    float x = origin.x + kMarkWidth;
    for (const auto& c : columns) {
        if (!c.visible) continue;
        cell_text(dl, ImVec2(x, origin.y), ImVec2(x + c.width, origin.y + kRowHeight), column_cell_text(track, c.key),
                  text);
        x += c.width + kGap;
    }
}

// What the left button did to a row in this frame; the right button is queried separately by the
// callers.
enum class RowClick { None, Click, DoubleClick };

// One row's whole rectangle as one clickable item; the cells are painted into it.
RowClick row_item(const char* mark, bool selected, const std::vector<ColumnPref>& columns, const Track& track) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = row_width(columns);
    const bool clicked = ImGui::InvisibleButton("row", ImVec2(width, kRowHeight));
    // The button reports a click on release, while ImGui reports a double click on the second
    // press. A double click is therefore preceded by a Click from its first release, and handlers
    // of Click must tolerate that.
    const bool double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    draw_row_cells(origin, mark, selected, columns, track);
    if (selected)
        // The draw list centres the 1-point line on the pixels just inside the rectangle.
        ImGui::GetWindowDrawList()->AddRect(origin, ImVec2(origin.x + width, origin.y + kRowHeight), kOutline, 1.0f, 0,
                                            1.0f);
    if (double_clicked) return RowClick::DoubleClick;
    return clicked ? RowClick::Click : RowClick::None;
}

// Sets changed when a box is toggled and never clears it, so a caller can gather several sources
// in one flag. The index in the ID keeps boxes apart whose labels are equal, as with two unknown
// keys that share the fallback name.
void columns_checkboxes(std::vector<ColumnPref>& columns, bool& changed, ListPanelLayout* layout) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string name = column_display_name(columns[i].key);
        if (ImGui::Checkbox(name.c_str(), &columns[i].visible)) changed = true;
        note_item(layout, "column:" + name);
        ImGui::PopID();
    }
}

// The "表示項目" menu button, as wide as the mark cell below it.
void columns_menu_button(std::vector<ColumnPref>& columns, bool& changed, ListPanelLayout* layout) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 3.0f));
    if (ImGui::Button("表示項目", ImVec2(kMarkWidth, kHeaderHeight))) ImGui::OpenPopup("columns");
    ImGui::PopStyleVar();
    note_item(layout, "表示項目");
    if (ImGui::BeginPopup("columns")) {
        columns_checkboxes(columns, changed, layout);
        ImGui::EndPopup();
    }
}

// The key of a header released after a drag, and the mouse x at that moment.
struct DraggedHeader {
    std::string key;
    float x = 0;
};

// Moves the dragged column directly before the column whose header centre is nearest to
// where it was dropped.
bool drop_column(std::vector<ColumnPref>& columns, const std::vector<ListPanelLayout::Cell>& cells,
                 const DraggedHeader& drop) {
    const ListPanelLayout::Cell* target = nullptr;
    float best = 0;
    for (const auto& cell : cells) {
        const float d = std::fabs(cell.rect.center_x() - drop.x);
        // The strict comparison lets the leftmost of two equally near headers win.
        if (!target || d < best) {
            target = &cell;
            best = d;
        }
    }
    // Without a visible header there is no target, and a column dropped nearest to itself stays
    // where it is.
    if (!target || target->key == drop.key) return false;
    auto index_of = [&](const std::string& key) {
        return static_cast<std::size_t>(
            std::find_if(columns.begin(), columns.end(), [&](const ColumnPref& c) { return c.key == key; }) -
            columns.begin());
    };
    const std::size_t from = index_of(drop.key), to = index_of(target->key);
    if (from >= columns.size() || to >= columns.size()) return false;
    ColumnPref moved = std::move(columns[from]);
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(from));
    // Erasing shifts later columns one place left. Moving A before C in A B C has from 0 and to 2;
    // after the erase C is at 1, so A goes in at 1 and the result is B A C. Moving C before A
    // needs no correction, as the target lies before the gap.
    const std::size_t at = from < to ? to - 1 : to;
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    return true;
}

}  // namespace

// NEXT is shown when stopped as well, while NOW needs playback. Testing i > p first keeps the
// unsigned difference from wrapping for rows before the current one.
const char* queue_row_mark(const PlaybackState& playback, std::size_t i) {
    if (!playback.queue_position) return "";
    const std::size_t p = *playback.queue_position;
    if (playback.playing && i == p) return "NOW";
    if (i > p && i - p == 1) return "NEXT";
    return "";
}

float list_table_width(const std::vector<ColumnPref>& columns) {
    // Starts from 80 rather than kMarkWidth, so the table comes out 16 points wider than the rows:
    // visible columns of 200 and 100 give 390 here and 374 in row_width.
    float w = 80.0f;
    for (const auto& c : columns)
        if (c.visible) w += c.width + kGap;
    return w;
}

bool draw_visible_columns_submenu(std::vector<ColumnPref>& columns) {
    bool changed = false;
    if (ImGui::BeginMenu("表示項目")) {
        columns_checkboxes(columns, changed, nullptr);
        ImGui::EndMenu();
    }
    return changed;
}

// Draws one clickable header and one resize handle per visible column and edits columns in place.
// Widths change during the loop, but a reorder waits until the loop is over, since moving elements
// would upset the index and the reference in use.
HeaderResult draw_list_header(std::vector<ColumnPref>& columns, ListPanelLayout* layout) {
    HeaderResult result;
    ListPanelLayout local;
    // Dropping a column needs the header rectangles even when the caller wants no record, so a
    // local one stands in for a null layout.
    ListPanelLayout& record = layout ? *layout : local;
    // The caller's record may already hold cells; only those added from here on are drop targets
    // for this header.
    const std::size_t first_cell = record.header_cells.size();
    // With no horizontal spacing, each column takes its width plus kGap, the same step as in the
    // rows, which keeps headers above their cells.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    columns_menu_button(columns, result.changed, layout);
    std::optional<DraggedHeader> dropped;
    const ImGuiIO& io = ImGui::GetIO();
    const float threshold = io.MouseDragThreshold;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        ColumnPref& column = columns[i];
        if (!column.visible) continue;
        ImGui::PushID(static_cast<int>(i));
        ImGui::SameLine();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("header", ImVec2(column.width, kHeaderHeight));
        const ScreenRect rect = last_item_rect();
        cell_text(ImGui::GetWindowDrawList(), origin, ImVec2(origin.x + column.width, origin.y + kHeaderHeight),
                  column_display_name(column.key), IM_COL32_WHITE);
        record.header_cells.push_back({column.key, rect});
        if (ImGui::IsItemDeactivated()) {
            // A release without movement is a click; a release after a drag drops the header.
            const bool moved = io.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
            if (!moved && ImGui::IsItemHovered())
                result.clicked_key = column.key;
            else if (moved && ImGui::IsMousePosValid())
                dropped = DraggedHeader{column.key, io.MousePos.x};
        }
        ImGui::SameLine();
        const ImVec2 handle = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("resize", ImVec2(kGap, kHeaderHeight));
        record.resize_handles.push_back({column.key, last_item_rect()});
        // The handle stays active while the button is held, even when the mouse has left its 5
        // points, so a fast drag keeps resizing.
        const bool active = ImGui::IsItemActive();
        if (ImGui::IsItemHovered() || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        ImGui::GetWindowDrawList()->AddLine(ImVec2(handle.x + 2.0f, handle.y + 4.0f),
                                            ImVec2(handle.x + 2.0f, handle.y + kHeaderHeight - 4.0f),
                                            active ? IM_COL32_WHITE : ImGui::GetColorU32(ImGuiCol_Border));
        if (active) {
            column.width = std::clamp(column.width + io.MouseDelta.x, kMinColumnWidth, kMaxColumnWidth);
            result.changed = true;
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    // Hiding the last visible column brings the title column back, which would otherwise leave
    // rows with nothing but the mark cell. It shows in the header from the next frame, as the loop
    // above has already run.
    if (!columns.empty() && std::none_of(columns.begin(), columns.end(), [](const ColumnPref& c) { return c.visible; })) {
        for (auto& c : columns)
            if (c.key == "title") {
                c.visible = true;
                result.changed = true;
                break;
            }
    }
    if (dropped) {
        // Copied out of the record so that only this header's cells are compared; the slice starts
        // at first_cell.
        const std::vector<ListPanelLayout::Cell> cells(record.header_cells.begin() + static_cast<std::ptrdiff_t>(first_cell),
                                                       record.header_cells.end());
        if (drop_column(columns, cells, *dropped)) result.changed = true;
    }
    return result;
}

namespace {

// What one side of the panel draws with.
struct TableEnv {
    // The references point at locals of draw_list_panel, so a TableEnv is good for that one call.
    // columns is the working copy of the side's columns, which lets rows follow a header edit in
    // the same frame.
    AppState& app;
    std::vector<ColumnPref>& columns;
    ListRequests& requests;
    ListPanelLayout& layout;
    float list_height;
    bool import_pending;
};

// The row button's height plus the spacing ImGui puts between items. The clippers and the height
// in draw_table share it; a different value would misplace rows while scrolling.
float row_pitch() { return kRowHeight + ImGui::GetStyle().ItemSpacing.y; }

void draw_library_rows(TableEnv& env) {
    AppState& app = env.app;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(app.library.size()), row_pitch());
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto row = static_cast<std::size_t>(i);
            const Track& track = app.library[row];
            // The row keeps its identity by path when the library is re-sorted.
            ImGui::PushID(track.path.data(), track.path.data() + track.path.size());
            const RowClick click = row_item("", app.selected_paths.contains(track.path), env.columns, track);
            env.layout.rows.emplace_back(row, last_item_rect());
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::TextUnformatted(to_valid_utf8(track.path).c_str());
                ImGui::EndTooltip();
            }
            // Clicks are only noted here and carried out after drawing. Changing the library
            // inside the loop could invalidate track and the clipper's row count.
            if (click == RowClick::DoubleClick) env.requests.add_to_queue = row;
            if (click == RowClick::Click) env.requests.library_click = row;
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("row_menu");
            if (ImGui::BeginPopup("row_menu")) {
                library_row_menu(env.requests, row, track, env.import_pending, app.playing, &env.layout);
                ImGui::EndPopup();
            }
            ImGui::PopID();
        }
    }
}

void draw_queue_rows(TableEnv& env, const std::vector<std::pair<std::size_t, std::size_t>>& shown) {
    AppState& app = env.app;
    // Tests the QUEUE itself, not shown: a QUEUE whose entries all lack a library track draws no
    // rows and no hint.
    if (app.queue.empty()) {
        ImGui::TextUnformatted("QUEUEは空です。曲一覧から曲を追加してください。");
        return;
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()), row_pitch());
    while (clipper.Step()) {
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            // i is the place in the QUEUE, not the row on screen. If entry 1 of three has no
            // track, the second row drawn has k 1 but i 2, and marks, selection and requests all
            // use 2.
            const auto [i, track_index] = shown[static_cast<std::size_t>(k)];
            const Track& track = app.library[track_index];
            const std::string& path = app.queue[i];
            // The same path can be queued more than once, so the path alone would give two rows
            // one ID; the QUEUE index tells them apart.
            ImGui::PushID(static_cast<int>(i));
            ImGui::PushID(path.data(), path.data() + path.size());
            const RowClick click =
                row_item(queue_row_mark(app.playback(), i), app.queue_selection == i, env.columns, track);
            env.layout.rows.emplace_back(i, last_item_rect());
            const bool next_allowed = can_play_next(app.lists(), app.playback(), i);
            // A double click on an entry that cannot be played next is dropped without a message.
            if (click == RowClick::DoubleClick && next_allowed) env.requests.play_next = i;
            if (click == RowClick::Click) env.requests.queue_click = i;
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("row_menu");
            if (ImGui::BeginPopup("row_menu")) {
                queue_row_menu(next_allowed, env.requests, i, env.import_pending, app.playing, &env.layout);
                ImGui::EndPopup();
            }
            ImGui::PopID();
            ImGui::PopID();
        }
    }
}

// One side of the panel: header, separator, and the rows in a scrolling area of their own.
void draw_table(TableEnv& env, bool queue_side, float table_width) {
    const float width = std::max(table_width, ImGui::GetContentRegionAvail().x);
    const HeaderResult header = draw_list_header(env.columns, &env.layout);
    if (header.clicked_key) env.requests.sort_key = header.clicked_key;
    env.requests.columns_changed = env.requests.columns_changed || header.changed;
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0f, 3.0f));

    // Entries without a library track are not drawn.
    std::vector<std::pair<std::size_t, std::size_t>> shown;
    std::size_t rows = env.app.library.size();
    if (queue_side) {
        // The library indices copied into shown stay valid while the rows are drawn, because list
        // edits requested by the rows wait for apply_list_requests.
        const auto& tracks = queue_track_indices(env.app);
        shown.reserve(tracks.size());
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i]) shown.emplace_back(i, *tracks[i]);
        // An empty QUEUE still needs the height of one row for its hint text.
        rows = env.app.queue.empty() ? 1 : shown.size();
    }
    // The rows fill what is left of the list height below the header, never less than 20.
    const float limit = std::max(std::min(env.list_height - 32.0f, ImGui::GetContentRegionAvail().y), 20.0f);
    // The last row has no spacing below it: 10 rows with a spacing of 4 need 10 * 24 - 4 = 236
    // points. Zero rows would give a negative height, which BeginChild takes as a distance from
    // the bottom edge, hence the minimum of 1.
    const float needed = std::max(static_cast<float>(rows) * row_pitch() - ImGui::GetStyle().ItemSpacing.y, 1.0f);
    ImGui::BeginChild(queue_side ? "##queue_rows" : "##library_rows", ImVec2(width, std::min(limit, needed)), false);
    if (queue_side)
        draw_queue_rows(env, shown);
    else
        draw_library_rows(env);
    ImGui::EndChild();
}

}  // namespace

ListPanelLayout draw_list_panel(AppState& app) {
    ListPanelLayout layout;
    // The toolbar can switch the tab. Comparing afterwards saves the layout only on a real change,
    // and queue_side is read later so that the new tab is drawn at once.
    const std::string tab_before = app.layout.active_list_tab;
    if (auto ask = draw_list_toolbar(app, &layout)) app.file_ask = ask;
    if (app.layout.active_list_tab != tab_before) save_layout_settings(app.layout_state(), app.status(), app.platform);
    const bool queue_side = app.layout.active_list_tab == "queue";
    if (queue_side) {
        draw_queue_totals(compute_queue_totals(app.lists(), app.playback()));
    } else {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(("Shiftで範囲選択 / Ctrlで追加選択 · " + std::to_string(app.selected_paths.size()) + "曲選択").c_str());
    }
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    const float list_height = std::max(ImGui::GetContentRegionAvail().y - 8.0f, 20.0f);

    ListRequests requests;
    std::vector<ColumnPref>& stored = queue_side ? app.layout.queue_columns : app.layout.library_columns;
    // The table edits a copy, and the comparison after drawing finds any difference from the
    // stored columns, whichever control caused it.
    std::vector<ColumnPref> columns = stored;
    const float table_width = list_table_width(columns);
    TableEnv env{app, columns, requests, layout, list_height, import_pending(app.imports())};
    // The table is at least as wide as the panel; a wider one scrolls sideways.
    if (table_width > ImGui::GetContentRegionAvail().x) ImGui::SetNextWindowContentSize(ImVec2(table_width, 0.0f));
    ImGui::BeginChild(queue_side ? "##queue_table" : "##library_table", ImVec2(0.0f, list_height), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    draw_table(env, queue_side, table_width);
    ImGui::EndChild();

    if (columns != stored) {
        // Has to precede apply_list_requests, which saves the layout settings when columns_changed
        // is set; otherwise the old columns would be saved.
        stored = columns;
        requests.columns_changed = true;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Runs once both child windows are closed and no row reference is in use. Edits to the lists
    // are therefore seen from the next frame, and the returned rectangles describe the table as it
    // was before them.
    apply_list_requests(app, requests, Modifiers{io.KeyShift, io.KeyCtrl, io.KeyCtrl});
    return layout;
}

}  // namespace qv
