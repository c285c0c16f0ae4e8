#pragma once
// The STREAM MASTER panel's body: stream state, CONNECT / DISCONNECT, master level and output
// meters, drawn into the current window.

#include "app/state/engine_link.h"
#include "app/state/mix_controls.h"
#include "app/state/playback_state.h"
#include "app/state/status_line.h"
#include "app/state/stream_state.h"

namespace qv {

void draw_stream_master_panel(StreamState& stream, StatusLine& status, EngineLink& engine, MixControls& mix,
                              const PlaybackState& playback);

}  // namespace qv
