/*
 * Adapts the stream operations, which work on a set of fields, a tap sender and callbacks, to the
 * application object. Each action gathers what it needs anew and passes it on; the `qv::` calls of
 * the same name pick the overloads that take those arguments.
 */
#include "app/stream_actions.h"

#include "app/app_state.h"
#include "stream/stream_control.h"

namespace qv {
namespace {

StreamFields fields_of(AppState& app) {
    return {app.stream_connection, app.stream_status,   app.connected,
            app.status_message,    app.stream_settings, app.stream_password_unreadable};
}

// The sender holds `app` by reference, so it must not outlive it.
SetStreamTap tap_sender(AppState& app) {
    // A refused send means the engine has ended; there is nothing left to tell.
    return [&app](std::optional<StreamTap> tap) { (void)app.command_tx.send(command::SetStreamTap{std::move(tap)}); };
}

}  // namespace

void connect_button_clicked(AppState& app) {
    // The connection object decides, not `connected`: while it exists and `connected` is still
    // false, a click disconnects.
    if (app.stream_connection) {
        disconnect_stream(app);
    } else {
        connect_stream(app);
    }
}

void connect_stream(AppState& app) { qv::connect_stream(fields_of(app), tap_sender(app)); }

void disconnect_stream(AppState& app) { qv::disconnect_stream(fields_of(app), tap_sender(app)); }

void handle_stream_status(AppState& app) {
    qv::handle_stream_status(fields_of(app), tap_sender(app), [&app] { spawn_metadata_update(app); });
}

void stream_output_failed(AppState& app, std::string message) {
    qv::stream_output_failed(fields_of(app), tap_sender(app), std::move(message));
}

void spawn_metadata_update(AppState& app) {
    std::optional<std::pair<std::string, std::string>> playing;
    // A position past the end, such as 3 in a QUEUE of three entries, leaves `playing` empty, and
    // the update is still asked for.
    if (app.connected && app.queue_position && *app.queue_position < app.queue.size()) {
        if (auto idx = library_index_of(app, app.queue[*app.queue_position])) {
            const Track& t = app.library[*idx];
            playing.emplace(t.artist, t.title);
        }
    }
    spawn_title_update(fields_of(app), std::move(playing));
}

}  // namespace qv
