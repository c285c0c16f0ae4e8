#include "app/stream_window/stream_actions.h"

#include <optional>
#include <utility>

#include "app/stream_window/stream_settings_actions.h"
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

// An active password left empty by a store that could not give it at start-up (or has not
// answered yet) may be there now: a keyring unlocked since, say. The store is asked once more on
// its own thread, and the streaming thread waits for the answer before it connects; a read an
// earlier CONNECT asked for and whose answer has not been taken serves this one.
std::shared_ptr<const StoredPasswordRead> read_stored_password_again(StreamState& stream) {
    if (!stream.stream_settings.password.empty() || !stream.credential_worker) return nullptr;
    if (!stream.stream_password_unreadable && !stream.stream_password_loading) return nullptr;
    if (!stream.stored_password_read) {
        auto read = std::make_shared<StoredPasswordRead>();
        stream.credential_worker->load([read](StoredPasswordRead::Result result) { read->answer(std::move(result)); });
        stream.stored_password_read = std::move(read);
    }
    return stream.stored_password_read;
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
    if (stream.stream_connection) return;
    qv::connect_stream(fields_of(stream, status), tap_sender(engine), read_stored_password_again(stream));
}

void disconnect_stream(StreamState& stream, StatusLine& status, EngineLink& engine) {
    qv::disconnect_stream(fields_of(stream, status), tap_sender(engine));
}

void handle_stream_status(StreamState& stream, StatusLine& status, EngineLink& engine, const ListState& lists,
                          const PlaybackState& playback) {
    if (!stream.stream_connection) return;
    auto statuses = stream.stream_connection->drain_status();
    // A streaming thread that waited for the stored password speaks only after the answer came:
    // taken now, the answer is in place for a refusal's note and for the song titles.
    take_credential_replies(stream, status);
    qv::handle_stream_statuses(fields_of(stream, status), std::move(statuses), tap_sender(engine),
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
