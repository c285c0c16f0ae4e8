#pragma once
// Opening the server connection and the two source logins (Icecast 2 SOURCE request, SHOUTcast 1
// password line plus icy headers), with the small text operations they and the title request use.
// Every failure is a ready-to-show text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/version.h"
#include "platform/tcp.h"
#include "stream/stream_settings.h"

namespace qv {

inline constexpr std::string_view kSourceUserAgent = "Quorvane/" QV_VERSION_TEXT;
inline constexpr std::size_t kMaxResponseLine = 8192;
// A login reply's header block (every line up to the empty one, the status line and the empty
// line included) ends within these bounds, or the server is not one we can stream to: a server
// that trickles header lines must not hold the login for ever.
inline constexpr std::size_t kMaxReplyHeaderLines = 100;
inline constexpr std::size_t kMaxReplyHeaderBytes = 64 * 1024;
inline constexpr std::string_view kReplyHeadersTooLong = "サーバー応答のヘッダーが長すぎます";

// A refused login, either protocol: this text, then the server's reply as `reply_for_display`
// gives it.
inline constexpr std::string_view kIcecastRefused = "Icecast接続が拒否されました: ";
inline constexpr std::string_view kShoutcastRefused = "SHOUTcast接続が拒否されました: ";
// What follows kShoutcastRefused when the server closed the connection instead of answering.
inline constexpr std::string_view kShoutcastClosedBeforeOk2 = "OK2 の前に接続が閉じられました";
// Besides the read time-out of every read (5 s), a reply must have come whole this long after
// its request: a server that sends a byte now and then, each within the read time-out, must not
// hold a login ("接続中…") or a title update for as long as it likes. "Whole" is the status line
// and header block of an Icecast login, the "OK2" line and header block of a SHOUTcast login,
// and the reply line of a title update.
inline constexpr std::chrono::seconds kReplyDeadline{10};
// A reply that did not come in time: no byte within a read time-out, or not whole by
// kReplyDeadline. One text for both, naming neither limit, since either may be the one that ran out.
inline constexpr std::string_view kReplyTimedOut = "サーバー応答エラー: サーバーからの応答が時間内に届きませんでした（タイムアウト）";
inline constexpr std::size_t kMaxReplyShown = 100;

// A server's reply as the operator may see it: its first line, printable characters only (each
// run of others becomes one "?"), at most kMaxReplyShown characters ("…" marks a cut).
std::string reply_for_display(std::string_view reply);

// SHOUTcast 1 when the server type begins with "SHOUTcast" (case-sensitive); Icecast 2 otherwise.
bool is_shoutcast(const StreamSettings& settings);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// RFC 3986: only A-Z a-z 0-9 - . _ ~ stay; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// What a source connection's socket may hold unsent: half a second of the stream's bytes, which
// the kernel doubles for its bookkeeping, so about one second of audio. Left to itself the
// buffer grows to megabytes (minutes of audio), and a server that stops reading would go
// unnoticed that long, since the write time-out only starts once the buffer is full. A frozen
// server's own kernel still takes several seconds of audio first, so every second here counts.
std::size_t source_send_buffer_bytes(std::uint16_t bitrate_kbps);

// Validates the settings, resolves the trimmed server name and connects (5 s per address), then
// sets the read (5 s) and write (3 s) time-outs; a source connection also gets its bounded send
// buffer. `source` picks the SHOUTcast 1 source port.
std::expected<platform::TcpStream, std::string> connect_stream_server(
    const StreamSettings& settings, bool source,
    const platform::Resolver& resolve = platform::Resolver(platform::system_resolve));

// The source login of the settings' protocol; afterwards the socket carries the MP3 stream.
// The reply must come whole within kReplyDeadline of the request.
// `stop`, when given, is looked at before every byte of the reply: once it is set the login ends
// at once with an error text that the caller, who asked for the stop, does not show.
std::expected<void, std::string> source_handshake(platform::TcpStream& socket, const StreamSettings& settings,
                                                  const std::atomic<bool>* stop = nullptr);

// One reply line, read a byte at a time so nothing after it is taken from the socket; the line
// must come whole within kReplyDeadline of the call, which follows the request.
std::expected<std::string, std::string> read_response_line(platform::TcpStream& socket);

}  // namespace qv
