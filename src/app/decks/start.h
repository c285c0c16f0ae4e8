#pragma once
// START, the play ids it and STOP take, and which library track each deck card shows.

#include <cstddef>
#include <optional>

#include "app/state/engine_link.h"
#include "app/state/list_state.h"
#include "app/state/mix_controls.h"
#include "app/state/playback_state.h"
#include "app/state/status_line.h"

namespace qv {

// Play ids: a new one lies above every id ever taken or handed to the engine.
PlayId take_play_id(PlaybackState& playback);

// Plays the QUEUE entry at the position (else the selected one, else the first) under a new
// play id, from the cue picked on DECK A when it names that entry; the monitor volume goes
// first. An empty QUEUE only says so.
void start_queue_playback(ListState& lists, PlaybackState& playback, const MixControls& mix, EngineLink& engine,
                          StatusLine& status);

// The library track on a deck card: the deck fading out, the playing entry, or the entry after it.
std::optional<std::size_t> deck_track_index(const ListState& lists, const PlaybackState& playback, DeckSide side);

}  // namespace qv
