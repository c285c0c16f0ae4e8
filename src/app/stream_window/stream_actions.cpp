#include "app/stream_window/stream_actions.h"

#include <optional>
#include <utility>

#include "stream/stream_control.h"

namespace qv {
namespace {

StreamFields fields_of(StreamState& stream, StatusLine& status) {
    return {stream.stream_connection,     stream.stream_status,   stream.connected,
            status.status_message,        stream.stream_settings, stream.stream_password_unreadable};
}

SetStreamTap tap_sender(EngineLink& engine) {
    // A refused send means the engine has ended; there is nothing left to tell.
    return [&engine](std::optional<StreamTap> tap) { engine.send(command::SetStreamTap{std::move(tap)}); };
}

}  // namespace

void connect_button_clicked(StreamState& stream, StatusLine& status, EngineLink& engine) {
    if (stream.stream_connection) {
        disconnect_stream(stream, status, engine);
    } else {
        connect_stream(stream, status, engine);
    }
}

void connect_stream(StreamState& stream, StatusLine& status, EngineLink& engine) {
    qv::connect_stream(fields_of(stream, status), tap_sender(engine));
}

void disconnect_stream(StreamState& stream, StatusLine& status, EngineLink& engine) {
    qv::disconnect_stream(fields_of(stream, status), tap_sender(engine));
}

void handle_stream_status(StreamState& stream, StatusLine& status, EngineLink& engine, const ListState& lists,
                          const PlaybackState& playback) {
    qv::handle_stream_status(fields_of(stream, status), tap_sender(engine),
                             [&] { spawn_metadata_update(stream, status, lists, playback); });
}

void stream_output_failed(StreamState& stream, StatusLine& status, EngineLink& engine, std::string message) {
    qv::stream_output_failed(fields_of(stream, status), tap_sender(engine), std::move(message));
}

void spawn_metadata_update(StreamState& stream, StatusLine& status, const ListState& lists,
                           const PlaybackState& playback) {
    std::optional<std::pair<std::string, std::string>> playing;
    if (stream.connected && playback.queue_position && *playback.queue_position < lists.queue.size()) {
        if (auto idx = library_index_of(lists, lists.queue[*playback.queue_position])) {
            const Track& t = lists.library[*idx];
            playing.emplace(t.artist, t.title);
        }
    }
    spawn_title_update(fields_of(stream, status), std::move(playing));
}

}  // namespace qv
