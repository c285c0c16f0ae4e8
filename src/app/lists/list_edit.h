#pragma once
// What the list panel does to the library and the QUEUE: the frame's requests from rows,
// header and row menus, the library toolbar's actions with their enable conditions, the QUEUE
// totals and the M3U8 export. The QUEUE tab's own buttons are in queue_edit.h.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/state/analysis_state.h"
#include "app/state/import_state.h"
#include "app/state/list_state.h"
#include "app/state/playback_state.h"
#include "app/state/status_line.h"
#include "common/time_span.h"

namespace qv {

class AppState;

// The list panel's actions of one frame; a later write replaces an earlier one.
struct ListRequests {
    std::optional<std::size_t> library_click;
    std::optional<std::size_t> add_to_queue;
    std::optional<std::string> remove_from_library;
    bool clear_all = false;
    std::optional<std::size_t> queue_click;
    std::optional<std::size_t> play_next;
    bool clear_queue = false;
    std::optional<std::string> sort_key;
    bool columns_changed = false;
};

// Carries the requests out in their fixed order, after the table was drawn; `modifiers` are
// the keys held this frame.
void apply_list_requests(AppState& app, const ListRequests& requests, const Modifiers& modifiers);

// The conditions the toolbar and the row menus are enabled by.
bool import_pending(const ImportState& imports);
bool can_analyse_beats(const AnalysisState& analysis, const ListState& lists);
bool can_export_queue(const ListState& lists, const ImportState& imports);
bool can_edit_library(const PlaybackState& playback, const ImportState& imports);  // "曲一覧から削除", the two clears

// The toolbar's actions; each does nothing unless its condition holds.
void start_beat_analysis(AppState& app);
// Writes the QUEUE to `path` and reports the result in the status line.
void export_queue(const ListState& lists, StatusLine& status, const std::string& path);

struct QueueTotals {
    std::size_t count = 0;
    TimeSpan total;
    std::size_t unanalysed = 0;  // entries without a track or without a duration
    bool playing = false;
    TimeSpan remaining;
    std::size_t remaining_count = 0;
    std::size_t remaining_unanalysed = 0;
};

QueueTotals compute_queue_totals(ListState& lists, const PlaybackState& playback);

// The library index of each QUEUE entry's track (none without one), looked up again only when
// the library's tracks or the QUEUE changed since the last call.
const std::vector<std::optional<std::size_t>>& queue_track_indices(ListState& lists);

// "{:02}:{:02}:{:02}": hours not wrapped at 24, the fraction of a second dropped.
std::string hours_minutes_seconds_text(TimeSpan span);

}  // namespace qv
