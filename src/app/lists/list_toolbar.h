#pragma once
// The list panel's toolbar row, the row menus and the QUEUE totals line.

#include <cstddef>
#include <optional>

#include "app/lists/list_edit.h"
#include "app/lists/list_panel_layout.h"
#include "app/state/shell_state.h"
#include "library/track.h"

namespace qv {

class AppState;

// The tabs and the buttons of the active tab. The buttons act at once, except those that need a
// file dialog: their ask is returned, for the frame step to open the dialog.
std::optional<FileAsk> draw_list_toolbar(AppState& app, ListPanelLayout* layout = nullptr);

// Row menus and the totals line (drawn inside the panel).
void library_row_menu(ListRequests& requests, std::size_t row, const Track& track, bool import_pending,
                      bool playing, ListPanelLayout* layout = nullptr);
void queue_row_menu(bool can_play_next, ListRequests& requests, std::size_t index, bool import_pending, bool playing,
                    ListPanelLayout* layout = nullptr);
void draw_queue_totals(const QueueTotals& totals);

}  // namespace qv
