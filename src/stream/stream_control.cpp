/*
 * Runs the user interface's side of a stream as a small state machine over fields the caller owns.
 * Connecting starts the thread and shows a connecting text; from then on the statuses drained from
 * the connection decide when the stream counts as connected or is torn down. Stop, error and
 * output failure share one teardown. The fields are references, so passing the struct by value
 * still changes the caller's state.
 */
#include "stream/stream_control.h"

#include "stream/metadata_update.h"
#include "stream/source_protocol.h"
#include "stream/stream_settings_file.h"

namespace qv {

void connect_stream(StreamFields f, const SetStreamTap& set_tap, std::shared_ptr<const StoredPasswordRead> password_read) {
    if (f.connection) return;
    StreamStart start = start_stream(f.settings.clone(), std::move(password_read));
    set_tap(std::move(start.tap));
    f.connection.emplace(std::move(start.connection));
    f.stream_status = kStreamConnecting;
    f.connected = false;
}

void disconnect_stream(StreamFields f, const SetStreamTap& set_tap) {
    set_tap(std::nullopt);
    f.connection.reset();
    f.connected = false;
    f.stream_status = kStreamUnconnected;
}

void handle_stream_status(StreamFields f, const SetStreamTap& set_tap, const std::function<void()>& on_connected) {
    if (!f.connection) return;
    // The statuses are drained into a vector of their own before the first is handled, because a
    // Stopped or Error destroys the connection they came from in the middle of the loop.
    handle_stream_statuses(f, f.connection->drain_status(), set_tap, on_connected);
}

void handle_stream_statuses(StreamFields f, std::vector<StreamStatus> statuses, const SetStreamTap& set_tap,
                            const std::function<void()>& on_connected) {
    for (auto& status : statuses) {
        switch (status.kind) {
            case StreamStatus::Kind::Connected:
                f.connected = true;
                f.stream_status = kStreamStreaming;
                if (on_connected) on_connected();
                break;
            case StreamStatus::Kind::Stopped:
                disconnect_stream(f, set_tap);
                break;
            case StreamStatus::Kind::Error:
                disconnect_stream(f, set_tap);
                // Set after the teardown, which writes the unconnected text and would otherwise
                // wipe the reason.
                f.stream_status = explain_refused_login(std::move(status.text), f.settings, f.password_unreadable);
                break;
            case StreamStatus::Kind::MetadataWarning:
                f.status_message = std::move(status.text);
                break;
        }
    }
}

std::string explain_refused_login(std::string text, const StreamSettings& settings,
                                  const std::optional<std::string>& password_unreadable) {
    // The note needs a refusal prefix, an empty password and a recorded read failure together; a
    // refusal with a typed password comes back unchanged.
    const bool refused = text.starts_with(kIcecastRefused) || text.starts_with(kShoutcastRefused);
    if (refused && settings.password.empty() && password_unreadable) text += empty_password_note(*password_unreadable);
    return text;
}

void stream_output_failed(StreamFields f, const SetStreamTap& set_tap, std::string text) {
    disconnect_stream(f, set_tap);
    f.stream_status = std::move(text);
}

bool spawn_title_update(const StreamFields& f, std::optional<std::pair<std::string, std::string>> artist_and_title) {
    if (!f.connected || !artist_and_title || !f.connection) return false;
    return start_metadata_update(*f.connection, f.settings,
                                 song_title(artist_and_title->first, artist_and_title->second));
}

}  // namespace qv
