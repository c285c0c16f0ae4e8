#pragma once
// Editing the QUEUE: appending the selected library tracks, and the QUEUE tab's buttons with
// the conditions they are enabled by. While a track plays, nothing up to and including the NOW
// entry changes.

#include <cstddef>

#include "app/state/list_state.h"
#include "app/state/playback_state.h"
#include "app/state/status_line.h"

namespace qv {

// "QUEUEへ追加": the selected tracks in library order; the QUEUE position starts at the first
// entry when there was none.
void add_selection_to_queue(ListState& lists, PlaybackState& playback, StatusLine& status);

bool can_remove_queue_selection(const ListState& lists, const PlaybackState& playback);
bool can_move_queue_selection_up(const ListState& lists, const PlaybackState& playback);
bool can_move_queue_selection_down(const ListState& lists, const PlaybackState& playback);
// "次に再生" on QUEUE entry `queue_index`.
bool can_play_next(const ListState& lists, const PlaybackState& playback, std::size_t queue_index);

// Each does nothing unless its condition holds.
void remove_queue_selection(ListState& lists, PlaybackState& playback, StatusLine& status);
void move_queue_selection_up(ListState& lists, PlaybackState& playback);
void move_queue_selection_down(ListState& lists, PlaybackState& playback);

}  // namespace qv
