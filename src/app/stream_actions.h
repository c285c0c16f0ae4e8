#pragma once
// Streaming on the application object: CONNECT / DISCONNECT, the stream status step of the
// per-frame update, the engine's output failure and the song-title update of the playing track.

#include <string>

namespace qv {

class AppState;

// The STREAM MASTER button's click: CONNECT without a connection, DISCONNECT with one.
void connect_button_clicked(AppState& app);
void connect_stream(AppState& app);
void disconnect_stream(AppState& app);
// Drains the stream status channel and handles every message in arrival order.
void handle_stream_status(AppState& app);
void stream_output_failed(AppState& app, std::string message);
// Starts a song-title update for the playing QUEUE entry when one is due.
void spawn_metadata_update(AppState& app);

}  // namespace qv
