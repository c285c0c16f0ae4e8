#pragma once
// What the list panel does to the library and the QUEUE: the frame's requests from rows,
// header and row menus, the QUEUE buttons with their enable conditions, the QUEUE totals and
// the M3U8 export.

#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "common/time_span.h"

namespace qv {

class AppState;
struct Modifiers;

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
bool import_pending(const AppState& app);
bool can_analyse_beats(const AppState& app);
bool can_remove_queue_selection(const AppState& app);
bool can_move_queue_selection_up(const AppState& app);
bool can_move_queue_selection_down(const AppState& app);
bool can_export_queue(const AppState& app);
bool can_edit_library(const AppState& app);  // "曲一覧から削除", the two clears
bool can_play_next(const AppState& app, std::size_t queue_index);

// The toolbar's actions; each does nothing unless its condition holds.
void start_import(AppState& app, std::vector<std::string> paths);
void start_beat_analysis(AppState& app);
void remove_queue_selection(AppState& app);
void move_queue_selection_up(AppState& app);
void move_queue_selection_down(AppState& app);
// Writes the QUEUE to `path` and reports the result in the status line.
void export_queue(AppState& app, const std::string& path);

struct QueueTotals {
    std::size_t count = 0;
    TimeSpan total;
    std::size_t unanalysed = 0;  // entries without a track or without a duration
    bool playing = false;
    TimeSpan remaining;
    std::size_t remaining_count = 0;
    std::size_t remaining_unanalysed = 0;
};

QueueTotals compute_queue_totals(AppState& app);

// The library index of each QUEUE entry's track (none without one), looked up again only when
// the library's tracks or the QUEUE changed since the last call.
const std::vector<std::optional<std::size_t>>& queue_track_indices(AppState& app);

// "{:02}:{:02}:{:02}": hours not wrapped at 24, the fraction of a second dropped.
std::string hours_minutes_seconds_text(TimeSpan span);

}  // namespace qv
