#pragma once
// Streaming over the application's records: CONNECT / DISCONNECT, the stream status step of the
// per-frame update, the engine's output failure and the song-title update of the playing track.

#include <string>

#include "app/state/engine_link.h"
#include "app/state/list_state.h"
#include "app/state/playback_state.h"
#include "app/state/status_line.h"
#include "app/state/stream_state.h"

namespace qv {

// The STREAM MASTER button's click: CONNECT without a connection, DISCONNECT with one.
void connect_button_clicked(StreamState& stream, StatusLine& status, EngineLink& engine);
void connect_stream(StreamState& stream, StatusLine& status, EngineLink& engine);
void disconnect_stream(StreamState& stream, StatusLine& status, EngineLink& engine);
// Drains the stream status channel and handles every message in arrival order; a stream that
// went live learns the playing track's title.
void handle_stream_status(StreamState& stream, StatusLine& status, EngineLink& engine, const ListState& lists,
                          const PlaybackState& playback);
void stream_output_failed(StreamState& stream, StatusLine& status, EngineLink& engine, std::string message);
// Starts a song-title update for the playing QUEUE entry when one is due.
void spawn_metadata_update(StreamState& stream, StatusLine& status, const ListState& lists,
                           const PlaybackState& playback);

}  // namespace qv
