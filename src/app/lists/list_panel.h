#pragma once
// The list panel's body (panel key `list`): toolbar, the library or QUEUE table with its
// header row, the rows with their menus, and the QUEUE totals.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/lists/list_edit.h"
#include "app/lists/list_panel_layout.h"
#include "layout/layout_prefs.h"
#include "library/track.h"

namespace qv {

class AppState;

// Draws the panel body into the current window and carries out what the operator did; a file
// dialog the toolbar asked for is left in `app.file_ask` for the frame step.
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
const char* queue_row_mark(const PlaybackState& playback, std::size_t i);



}  // namespace qv
