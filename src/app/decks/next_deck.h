#pragma once
// Telling the engine, while a track plays, which QUEUE entry the next deck gets ready and at
// which tempos; sent again only when any of that changed.

#include "app/state/engine_link.h"
#include "app/state/list_state.h"
#include "app/state/mix_controls.h"
#include "app/state/playback_state.h"

namespace qv {

void prepare_next_track(PlaybackState& playback, const ListState& lists, const MixControls& mix, EngineLink& engine);

}  // namespace qv
