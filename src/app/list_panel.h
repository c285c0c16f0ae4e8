#pragma once
// The list panel's body (panel key `list`): toolbar, the library or QUEUE table with its
// header row, the rows with their menus, and the QUEUE totals.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/list_edit.h"
#include "layout/layout_prefs.h"
#include "library/track.h"

namespace qv {

class AppState;

struct ScreenRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float center_x() const { return (x0 + x1) * 0.5f; }
    float center_y() const { return (y0 + y1) * 0.5f; }
};

// Where the panel put its parts in this frame: the header cells (the record the column reorder
// uses), the resize handles, the rows drawn and the buttons and menu entries by their text.
struct ListPanelLayout {
    struct Cell {
        std::string key;
        ScreenRect rect;
    };
    std::vector<Cell> header_cells;
    std::vector<Cell> resize_handles;
    std::vector<std::pair<std::size_t, ScreenRect>> rows;  // library row or QUEUE index
    std::vector<std::pair<std::string, ScreenRect>> items;

    std::optional<ScreenRect> item(const std::string& label) const;
    std::optional<ScreenRect> row(std::size_t index) const;
    std::optional<ScreenRect> header(const std::string& key) const;
};

// Draws the panel body into the current window and carries out what the operator did.
ListPanelLayout draw_list_panel(AppState& app);

// The header row of one table: edits `columns` (visibility, width, order).
struct HeaderResult {
    std::optional<std::string> clicked_key;
    bool changed = false;
};
HeaderResult draw_list_header(std::vector<ColumnPref>& columns, ListPanelLayout* layout = nullptr);

// The "表示項目" checkboxes as a sub-menu entry, for a menu that holds it.
bool draw_visible_columns_submenu(std::vector<ColumnPref>& columns);

// 80 + the sum over visible columns of (width + 5).
float list_table_width(const std::vector<ColumnPref>& columns);

// The mark of QUEUE entry i: "NOW" for the playing entry, "NEXT" for the one after the position
// (also while stopped), else empty.
const char* queue_row_mark(const AppState& app, std::size_t i);

// Records the last item drawn under `label`, when a layout record is kept.
void note_item(ListPanelLayout* layout, std::string label);

// Row menus and the totals line (drawn inside the panel).
void library_row_menu(ListRequests& requests, std::size_t row, const Track& track, bool import_pending,
                      bool playing, ListPanelLayout* layout = nullptr);
void queue_row_menu(bool can_play_next, ListRequests& requests, std::size_t index, bool import_pending, bool playing,
                    ListPanelLayout* layout = nullptr);
void draw_queue_totals(const QueueTotals& totals);
void draw_list_toolbar(AppState& app, ListPanelLayout* layout = nullptr);

}  // namespace qv
