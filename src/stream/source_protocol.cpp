/*
 * Connects to the streaming server, logs a source in and reads the server's replies. A source
 * calls connect_stream_server and then source_handshake on the returned socket; a title update
 * uses the same connect followed by read_response_line. Both reply paths end in read_line, which
 * takes single bytes so that whatever follows a reply stays in the socket. The settings are
 * checked while connecting, and the handshake relies on that because it inserts them into its
 * headers unescaped. Failures travel up as text in std::expected.
 */
#include "stream/source_protocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "common/text_decoding.h"

namespace qv {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(3);

std::string io_text(const platform::IoError& e) { return e.text; }

std::expected<void, std::string> write_text(platform::TcpStream& socket, std::string_view text) {
    if (auto w = socket.write_all(text); !w) return std::unexpected(io_text(w.error()));
    return {};
}

constexpr std::string_view kLoginStopped = "stopped";
// source_handshake compares errors with this text to recognise a closed connection, so it serves
// as a code as well as a message.
constexpr std::string_view kClosedBeforeLineEnd = "サーバー応答エラー: failed to fill whole buffer";

using Deadline = std::chrono::steady_clock::time_point;

Deadline reply_deadline() { return std::chrono::steady_clock::now() + kReplyDeadline; }

// One reply line (see read_response_line), due by `deadline`; `bytes_read`, when given, receives
// the bytes taken.
std::expected<std::string, std::string> read_line(platform::TcpStream& socket, const std::atomic<bool>* stop,
                                                  Deadline deadline, std::size_t* bytes_read) {
    std::string bytes;
    for (;;) {
        if (stop && stop->load()) return std::unexpected(std::string(kLoginStopped));
        std::byte b{};
        // The same absolute deadline goes into every read, so bytes that trickle in do not extend
        // the wait.
        auto n = socket.read_some(std::span(&b, 1), deadline);
        if (!n) {
            // The system's text of a read time-out says nothing of waiting.
            if (n.error().timed_out) return std::unexpected(std::string(kReplyTimedOut));
            return std::unexpected("サーバー応答エラー: " + n.error().text);
        }
        // Zero bytes means the server closed its side; the part of a line read so far is dropped.
        if (*n == 0) return std::unexpected(std::string(kClosedBeforeLineEnd));
        bytes += static_cast<char>(b);
        // Updated per byte so that a failed read still reports what it took. The count is of raw
        // bytes before trimming: "OK2\r\n" counts as 5.
        if (bytes_read) *bytes_read = bytes.size();
        if (b == std::byte{'\n'})
            return std::string(trim_unicode_white_space(to_valid_utf8(bytes, Utf8Repair::per_subpart)));
        // Tested after the line-end check, so a line of exactly 8192 bytes with its LF passes,
        // while 8192 bytes without one are refused.
        if (bytes.size() >= kMaxResponseLine) return std::unexpected("サーバー応答が長すぎます");
    }
}

// Reads the reply of a login, one byte per read call, and keeps count of its header block; made
// once the request is sent, the reply's deadline runs from then.
class ReplyReader {
public:
    ReplyReader(platform::TcpStream& socket, const std::atomic<bool>* stop)
        : socket_(socket), stop_(stop), deadline_(reply_deadline()) {}

    std::expected<std::string, std::string> line() {
        // The count rises before the test: the 100th line is still read, and the 101st call fails
        // without touching the socket.
        if (++lines_ > kMaxReplyHeaderLines) return std::unexpected(std::string(kReplyHeadersTooLong));
        std::size_t read = 0;
        auto text = read_line(socket_, stop_, deadline_, &read);
        bytes_ += read;
        // A read error keeps its own text. The total is tested only after a complete line, so it
        // can pass the limit by at most one line's length before the login fails.
        if (text && bytes_ > kMaxReplyHeaderBytes) return std::unexpected(std::string(kReplyHeadersTooLong));
        return text;
    }

    // Reads and discards lines up to the first empty one.
    std::expected<void, std::string> skip_headers() {
        for (;;) {
            auto text = line();
            if (!text) return std::unexpected(text.error());
            // Lines arrive trimmed, so a bare CR LF ends the block, and so does a line of nothing
            // but white space.
            if (text->empty()) return {};
        }
    }

private:
    // Held by reference, as the stop flag is by pointer: both must outlive the reader.
    platform::TcpStream& socket_;
    const std::atomic<bool>* stop_;
    Deadline deadline_;
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
};

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string reply_for_display(std::string_view reply) {
    // Without a line break find_first_of gives npos, which min turns into the full length.
    const std::string text =
        to_valid_utf8(reply.substr(0, std::min(reply.find_first_of("\r\n"), reply.size())), Utf8Repair::per_subpart);
    std::string_view rest = text;
    std::string out;
    std::size_t shown = 0;
    bool in_junk = false;
    while (!rest.empty()) {
        std::size_t len = 0;
        const char32_t cp = next_code_point(rest, len);
        // Controls, the replacement character of undecodable bytes, and invisible format
        // characters (zero widths, direction marks and overrides, byte-order mark).
        const bool printable = cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) && cp != 0xFFFD &&
                               !(cp >= 0x200B && cp <= 0x200F) && !(cp >= 0x2028 && cp <= 0x202E) &&
                               !(cp >= 0x2060 && cp <= 0x206F) && cp != 0xFEFF;
        const std::string_view piece = printable ? rest.substr(0, len) : std::string_view(cp == '\t' ? " " : "?");
        rest.remove_prefix(len);
        if (!printable && cp != '\t') {
            // Later characters of an unprintable run are skipped and do not count as shown: "A",
            // two control bytes and "B" come out as "A?B". A tab becomes a space and ends the run.
            if (in_junk) continue;
            in_junk = true;
        } else {
            in_junk = false;
        }
        // Tested before appending, so the ellipsis appears only when another piece is waiting; a
        // reply of exactly 100 characters is shown uncut.
        if (shown == kMaxReplyShown) {
            out += "…";
            break;
        }
        out += piece;
        ++shown;
    }
    return out;
}

bool is_shoutcast(const StreamSettings& settings) { return settings.server_type.starts_with("SHOUTcast"); }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is
        // 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two left-over bytes fill the top of the group and "=" pads the rest: "M" becomes
        // "TQ==", "Ma" becomes "TWE=".
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // char may be signed; as an unsigned value a byte above 0x7F shifts to an index within
        // kHex. 0xE3 gives 14 and 3, hence "%E3".
        auto b = static_cast<unsigned char>(ch);
        bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// A rate of 192 gives 192 * 1000 / 16 = 12000 bytes; 128 gives 8000, which the floor raises to
// 8192.
std::size_t source_send_buffer_bytes(std::uint16_t bitrate_kbps) {
    // A refused bit rate never streams; the floor keeps a nonsense value from a tiny buffer.
    return std::max<std::size_t>(std::size_t{bitrate_kbps} * 1000 / 16, 8 * 1024);
}

std::expected<platform::TcpStream, std::string> connect_stream_server(const StreamSettings& s, bool source,
                                                                      const platform::Resolver& resolve) {
    const std::string_view host = trim_unicode_white_space(s.server);
    if (host.empty()) return std::unexpected("サーバー名を入力してください");
    if (s.server.find("://") != std::string::npos) return std::unexpected("サーバー欄にはホスト名だけを入力してください");
    // These fields end up in request lines and headers, where a CR or LF would end the line early
    // and turn the rest into a header of its own.
    for (const std::string* field : {&s.server, &s.mount, &s.username, &s.password, &s.station_name, &s.genre, &s.website}) {
        if (has_line_break(*field)) return std::unexpected("設定に改行を含められません");
    }
    const bool shoutcast = is_shoutcast(s);
    // Port 65535 is refused for SHOUTcast because the source port, one higher, would wrap to 0.
    if (s.port == 0 || (s.port == 65535 && shoutcast)) return std::unexpected("ポートが不正です");
    // The mount stands between spaces in the SOURCE line, so a space inside it would split that
    // line wrongly. SHOUTcast requests carry no mount, so theirs is not checked.
    if (!shoutcast && (s.mount.empty() || s.mount.front() != '/' || s.mount.find(' ') != std::string::npos)) {
        return std::unexpected("Mountは /stream のように指定してください");
    }
    // With port 8000 a SHOUTcast source connects to 8001; its title updates and both kinds of
    // Icecast connection use 8000.
    const std::uint16_t port = (source && shoutcast) ? static_cast<std::uint16_t>(s.port + 1) : s.port;

    auto addresses = resolve(std::string(host), port);
    if (!addresses) return std::unexpected("名前解決に失敗: " + addresses.error());
    auto socket = platform::connect_first(*addresses, kConnectTimeout);
    if (!socket) return std::unexpected("サーバーに接続できません（ホスト・ポートを確認）");
    if (auto r = socket->set_read_timeout(kReadTimeout); !r) return std::unexpected(r.error());
    if (auto w = socket->set_write_timeout(kWriteTimeout); !w) return std::unexpected(w.error());
    if (source) {
        if (auto b = socket->set_send_buffer(source_send_buffer_bytes(s.bitrate)); !b) return std::unexpected(b.error());
    }
    return std::move(*socket);
}

std::expected<void, std::string> source_handshake(platform::TcpStream& socket, const StreamSettings& s,
                                                  const std::atomic<bool>* stop) {
    if (is_shoutcast(s)) {
        // The password line goes out alone; the icy headers follow only after the server has
        // accepted it.
        if (auto w = write_text(socket, s.password + "\r\n"); !w) return w;
        ReplyReader reply(socket, stop);
        auto first = reply.line();
        // A server that refuses the password may close the connection instead of answering.
        if (!first && first.error() == kClosedBeforeLineEnd)
            return std::unexpected(std::string(kShoutcastRefused) + std::string(kShoutcastClosedBeforeOk2));
        if (!first) return std::unexpected(first.error());
        // Only the start is compared, so a server may add text after "OK2".
        if (!first->starts_with("OK2")) return std::unexpected(std::string(kShoutcastRefused) + reply_for_display(*first));
        // The same reader continues, so the line count, byte count and deadline cover the OK2 line
        // and these headers together.
        if (auto h = reply.skip_headers(); !h) return h;
        std::string headers;
        headers += "icy-name:" + s.station_name + "\r\n";
        headers += "icy-genre:" + s.genre + "\r\n";
        headers += "icy-url:" + s.website + "\r\n";
        headers += "icy-pub:0\r\n";
        headers += "icy-br:" + std::to_string(s.bitrate) + "\r\n";
        headers += "content-type:audio/mpeg\r\n";
        // The empty line closes the header block; the next bytes written to this socket are audio.
        headers += "\r\n";
        return write_text(socket, headers);
    }

    std::string request;
    request += "SOURCE " + s.mount + " HTTP/1.0\r\n";
    request += "Authorization: Basic " + base64_encode(s.username + ":" + s.password) + "\r\n";
    request += "Content-Type: audio/mpeg\r\n";
    request += "User-Agent: " + std::string(kSourceUserAgent) + "\r\n";
    request += "ice-name: " + s.station_name + "\r\n";
    request += "ice-genre: " + s.genre + "\r\n";
    request += "ice-url: " + s.website + "\r\n";
    request += "ice-public: 0\r\n";
    request += "ice-audio-info: bitrate=" + std::to_string(s.bitrate) + ";samplerate=" + std::to_string(s.sample_rate) +
               ";channels=" + (s.stereo ? "2" : "1") + "\r\n";
    request += "\r\n";
    if (auto w = write_text(socket, request); !w) return w;
    ReplyReader reply(socket, stop);
    auto status = reply.line();
    if (!status) return std::unexpected(status.error());
    // A status such as "HTTP/1.0 401 Unauthorized" ends here, with the server's line appended to
    // the refusal text.
    if (!(status->starts_with("HTTP/1.0 200") || status->starts_with("HTTP/1.1 200"))) {
        return std::unexpected(std::string(kIcecastRefused) + reply_for_display(*status));
    }
    return reply.skip_headers();
}

// Without a stop flag the wait ends only with a line, an error or the deadline.
std::expected<std::string, std::string> read_response_line(platform::TcpStream& socket) {
    return read_line(socket, nullptr, reply_deadline(), nullptr);
}

}  // namespace qv
