#pragma once
// CONNECT, DISCONNECT and the stream status step of the per-frame update, over the application
// object's streaming fields. The engine is reached through `set_tap`, which sends it the stream
// tap command (a refused send is ignored by the caller).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/stream_connection.h"
#include "stream/stream_settings.h"
#include "stream/stream_tap.h"

namespace qv {

inline constexpr std::string_view kStreamUnconnected = "未接続";
inline constexpr std::string_view kStreamConnecting = "接続中…";
inline constexpr std::string_view kStreamStreaming = "接続済み / MP3配信中";

// The application object's fields that streaming reads and writes.
struct StreamFields {
    std::optional<StreamConnection>& connection;
    std::string& stream_status;
    bool& connected;
    std::string& status_message;
    const StreamSettings& settings;  // the active settings
    // Why the stored password could not be read, while the active password is empty for it.
    const std::optional<std::string>& password_unreadable;
};

// A refused login (either protocol) with an empty password that the credential store could not
// give: the refusal and why the password was empty. Any other text is returned as it is.
std::string explain_refused_login(std::string text, const StreamSettings& settings,
                                  const std::optional<std::string>& password_unreadable);

using SetStreamTap = std::function<void(std::optional<StreamTap>)>;

// CONNECT: starts the streaming thread with a copy of the active settings and hands the engine
// the tap; with `password_read`, the thread waits for the stored password before it connects.
// Does nothing while a connection exists.
void connect_stream(StreamFields fields, const SetStreamTap& set_tap,
                    std::shared_ptr<const StoredPasswordRead> password_read = nullptr);

// DISCONNECT: the engine lets go of the tap first, then the connection is ended (its stop flag
// set); the thread is not waited for.
void disconnect_stream(StreamFields fields, const SetStreamTap& set_tap);

// Stream status step: takes every waiting status, then handles them in arrival order;
// `on_connected` starts the song-title update for the playing QUEUE entry.
void handle_stream_status(StreamFields fields, const SetStreamTap& set_tap, const std::function<void()>& on_connected);
// The same for statuses already taken from the connection.
void handle_stream_statuses(StreamFields fields, std::vector<StreamStatus> statuses, const SetStreamTap& set_tap,
                            const std::function<void()>& on_connected);

// The engine could not open its output when the tap was installed: ends the stream with `text`.
void stream_output_failed(StreamFields fields, const SetStreamTap& set_tap, std::string text);

// Starts a title update for the playing track when one is due: connected, a playing track
// (artist and title) and a connection exist. Returns whether a thread was started.
bool spawn_title_update(const StreamFields& fields, std::optional<std::pair<std::string, std::string>> artist_and_title);

}  // namespace qv
