#pragma once
// Song-title updates: one short HTTP/1.0 GET to the server's administration interface per new
// track, on its own detached thread. Only failures are reported, as metadata warnings.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "common/version.h"
#include "platform/tcp.h"
#include "stream/stream_connection.h"
#include "stream/stream_settings.h"

namespace qv {

// SHOUTcast 1 servers answer admin requests only to agents that call themselves Mozilla
// compatible; any other agent is served as a listener and the title never changes.
inline constexpr std::string_view kTitleUserAgent = "Quorvane/" QV_VERSION_TEXT " (Mozilla compatible)";

struct MetadataUpdate {
    Sender<StreamStatus> status_tx;
    StreamSettings settings;
    std::string title;
    // This update's number and the connection's newest: a thread whose number is no longer the
    // newest right before it writes gives up, so an older title never lands last.
    std::uint64_t sequence = 0;
    TitleSequence latest;
};

// "artist - title", or the title alone when the artist is empty.
std::string song_title(std::string_view artist, std::string_view title);

// The request's path (query included) for the settings' protocol.
std::string metadata_request_path(const StreamSettings& settings, std::string_view title);

// The whole request, CR LF line ends, ending with an empty line.
std::string metadata_request(const StreamSettings& settings, std::string_view title);

// The thread body: one connection, one request, one reply line.
void metadata_update_thread(MetadataUpdate update, const platform::Resolver& resolve) noexcept;
void metadata_update_thread(MetadataUpdate update) noexcept;

// Starts a title update for `title` on a detached thread unless the settings turn titles off.
// Returns whether a thread was started.
bool start_metadata_update(const StreamConnection& connection, const StreamSettings& settings, std::string title);

// Builds the update that `start_metadata_update` would run (taking the next sequence number),
// or nothing when the settings turn titles off.
std::optional<MetadataUpdate> make_metadata_update(const StreamConnection& connection, const StreamSettings& settings,
                                                   std::string title);

}  // namespace qv
