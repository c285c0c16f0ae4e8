/*
 * Builds and sends one title update on a thread of its own. start_metadata_update lets
 * make_metadata_update draw a number from the connection's counter and clone the settings, then
 * hands the result to a detached thread. That thread connects, sends a single GET and judges the
 * reply line; a failure goes back through the connection's status channel. The counter is shared
 * between threads and decides whether an update is still wanted.
 */
#include "stream/metadata_update.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "stream/source_protocol.h"

namespace qv {

std::string song_title(std::string_view artist, std::string_view title) {
    if (artist.empty()) return std::string(title);
    return std::string(artist) + " - " + std::string(title);
}

std::string metadata_request_path(const StreamSettings& s, std::string_view title) {
    if (is_shoutcast(s)) {
        return "/admin.cgi?pass=" + percent_encode(s.password) + "&mode=updinfo&song=" + percent_encode(title);
    }
    return "/admin/metadata?mount=" + percent_encode(s.mount) + "&mode=updinfo&song=" + percent_encode(title);
}

std::string metadata_request(const StreamSettings& s, std::string_view title) {
    std::string request;
    request += "GET " + metadata_request_path(s, title) + " HTTP/1.0\r\n";
    request += "Host: " + s.server + "\r\n";
    request += "User-Agent: " + std::string(kTitleUserAgent) + "\r\n";
    request += "Authorization: Basic " + base64_encode(s.username + ":" + s.password) + "\r\n";
    request += "\r\n";
    return request;
}

namespace {

// Empty when the update succeeded or gave way to a newer one; otherwise the warning.
std::optional<std::string> run_update(const MetadataUpdate& u, const platform::Resolver& resolve) {
    // Passing false keeps the configured port for both protocols; a SHOUTcast source login would
    // use the port above it.
    auto socket = connect_stream_server(u.settings, false, resolve);
    if (!socket) return socket.error();
    const std::string request = metadata_request(u.settings, u.title);
    // Checked after the connect, which may take seconds, in which a newer title or
    // StreamConnection::end can raise the counter. Update 3 that finds 4 here leaves without
    // writing.
    if (u.latest && u.latest->load() != u.sequence) return std::nullopt;
    if (auto w = socket->write_all(request); !w) return w.error().text;
    auto line = read_response_line(*socket);
    if (!line) return line.error();
    if (line->find(" 200 ") == std::string::npos) return std::string("曲名送信が拒否されました（配信は継続）");
    return std::nullopt;
}

}  // namespace

void metadata_update_thread(MetadataUpdate update, const platform::Resolver& resolve) noexcept {
    try {
        if (auto warning = run_update(update, resolve)) {
            (void)update.status_tx.send(StreamStatus::metadata_warning(std::move(*warning)));
        }
    } catch (...) {
        // A title update is best effort; the stream goes on regardless.
    }
}

void metadata_update_thread(MetadataUpdate update) noexcept {
    metadata_update_thread(std::move(update), platform::Resolver(platform::system_resolve));
}

std::optional<MetadataUpdate> make_metadata_update(const StreamConnection& connection, const StreamSettings& settings,
                                                   std::string title) {
    if (!settings.send_metadata) return std::nullopt;
    const TitleSequence& latest = connection.title_sequence();
    // fetch_add returns the old value, so adding 1 gives the number now stored: a counter at 0
    // yields 1. Concurrent calls get different numbers.
    const std::uint64_t sequence = latest->fetch_add(1) + 1;
    return MetadataUpdate{connection.status_sender(), settings.clone(), std::move(title), sequence, latest};
}

bool start_metadata_update(const StreamConnection& connection, const StreamSettings& settings, std::string title) {
    auto update = make_metadata_update(connection, settings, std::move(title));
    if (!update) return false;
    try {
        // The closure owns the settings, a status sender and a share of the counter, so the thread
        // may outlive the connection.
        std::thread([u = std::move(*update)]() mutable { metadata_update_thread(std::move(u)); }).detach();
    } catch (...) {
        std::fputs("title update thread could not be started\n", stderr);
        std::abort();
    }
    return true;
}

}  // namespace qv
