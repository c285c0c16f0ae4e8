#include "stream/source_protocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace qv {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(3);

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at the start of `s`; empty for anything else.
std::optional<std::pair<char32_t, std::size_t>> decode_one(std::string_view s) {
    if (s.empty()) return std::nullopt;
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t{1}};
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (len == 0 || b0 > 0xF4 || s.size() < len) return std::nullopt;
    char32_t c = b0 & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    return std::pair{c, len};
}

// UTF-8 with every ill-formed part replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += s[i++];
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b == 0xE0) {
            need = 2, lo = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            need = 2;
        } else if (b == 0xED) {
            need = 2, hi = 0x9F;
        } else if (b == 0xF0) {
            need = 3, lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need = 3;
        } else if (b == 0xF4) {
            need = 3, hi = 0x8F;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= s.size()) {
                ok = false;
                break;
            }
            auto c = static_cast<unsigned char>(s[j]);
            unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (c < l || c > h) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(s.substr(i, j - i));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i = j;
    }
    return out;
}

std::string io_text(const platform::IoError& e) { return e.text; }

std::expected<void, std::string> write_text(platform::TcpStream& socket, std::string_view text) {
    if (auto w = socket.write_all(text); !w) return std::unexpected(io_text(w.error()));
    return {};
}

constexpr std::string_view kLoginStopped = "stopped";
constexpr std::string_view kClosedBeforeLineEnd = "サーバー応答エラー: failed to fill whole buffer";

// One reply line (see read_response_line); `bytes_read`, when given, receives the bytes taken.
std::expected<std::string, std::string> read_line(platform::TcpStream& socket, const std::atomic<bool>* stop,
                                                  std::size_t* bytes_read) {
    std::string bytes;
    for (;;) {
        if (stop && stop->load()) return std::unexpected(std::string(kLoginStopped));
        std::byte b{};
        auto n = socket.read_some(std::span(&b, 1));
        if (!n) {
            // The system's text of a read time-out says nothing of waiting.
            if (n.error().timed_out) return std::unexpected(std::string(kReplyTimedOut));
            return std::unexpected("サーバー応答エラー: " + n.error().text);
        }
        if (*n == 0) return std::unexpected(std::string(kClosedBeforeLineEnd));
        bytes += static_cast<char>(b);
        if (bytes_read) *bytes_read = bytes.size();
        if (b == std::byte{'\n'}) return std::string(trim_white_space(utf8_lossy(bytes)));
        if (bytes.size() >= kMaxResponseLine) return std::unexpected("サーバー応答が長すぎます");
    }
}

// Reads the reply of a login, one byte per read call, and keeps count of its header block.
class ReplyReader {
public:
    ReplyReader(platform::TcpStream& socket, const std::atomic<bool>* stop) : socket_(socket), stop_(stop) {}

    std::expected<std::string, std::string> line() {
        if (++lines_ > kMaxReplyHeaderLines) return std::unexpected(std::string(kReplyHeadersTooLong));
        std::size_t read = 0;
        auto text = read_line(socket_, stop_, &read);
        bytes_ += read;
        if (text && bytes_ > kMaxReplyHeaderBytes) return std::unexpected(std::string(kReplyHeadersTooLong));
        return text;
    }

    // Reads and discards lines up to the first empty one.
    std::expected<void, std::string> skip_headers() {
        for (;;) {
            auto text = line();
            if (!text) return std::unexpected(text.error());
            if (text->empty()) return {};
        }
    }

private:
    platform::TcpStream& socket_;
    const std::atomic<bool>* stop_;
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
};

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string reply_for_display(std::string_view reply) {
    const std::string text = utf8_lossy(reply.substr(0, std::min(reply.find_first_of("\r\n"), reply.size())));
    std::string_view rest = text;
    std::string out;
    std::size_t shown = 0;
    bool in_junk = false;
    while (!rest.empty()) {
        auto c = decode_one(rest);
        const std::size_t len = c ? c->second : 1;
        const char32_t cp = c ? c->first : 0xFFFD;
        // Controls, the replacement character of undecodable bytes, and invisible format
        // characters (zero widths, direction marks and overrides, byte-order mark).
        const bool printable = cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) && cp != 0xFFFD &&
                               !(cp >= 0x200B && cp <= 0x200F) && !(cp >= 0x2028 && cp <= 0x202E) &&
                               !(cp >= 0x2060 && cp <= 0x206F) && cp != 0xFEFF;
        const std::string_view piece = printable ? rest.substr(0, len) : std::string_view(cp == '\t' ? " " : "?");
        rest.remove_prefix(len);
        if (!printable && cp != '\t') {
            if (in_junk) continue;
            in_junk = true;
        } else {
            in_junk = false;
        }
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
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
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

std::string_view trim_white_space(std::string_view text) {
    for (;;) {
        auto c = decode_one(text);
        if (!c || !is_unicode_white_space(c->first)) break;
        text.remove_prefix(c->second);
    }
    for (;;) {
        std::size_t start = text.size();
        for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
            if ((static_cast<unsigned char>(text[text.size() - back]) & 0xC0) != 0x80) {
                start = text.size() - back;
                break;
            }
        }
        if (start == text.size()) break;
        auto c = decode_one(text.substr(start));
        if (!c || start + c->second != text.size() || !is_unicode_white_space(c->first)) break;
        text.remove_suffix(c->second);
    }
    return text;
}

std::size_t source_send_buffer_bytes(std::uint16_t bitrate_kbps) {
    // A refused bit rate never streams; the floor keeps a nonsense value from a tiny buffer.
    return std::max<std::size_t>(std::size_t{bitrate_kbps} * 1000 / 16, 8 * 1024);
}

std::expected<platform::TcpStream, std::string> connect_stream_server(const StreamSettings& s, bool source,
                                                                      const platform::Resolver& resolve) {
    const std::string_view host = trim_white_space(s.server);
    if (host.empty()) return std::unexpected("サーバー名を入力してください");
    if (s.server.find("://") != std::string::npos) return std::unexpected("サーバー欄にはホスト名だけを入力してください");
    for (const std::string* field : {&s.server, &s.mount, &s.username, &s.password, &s.station_name, &s.genre, &s.website}) {
        if (has_line_break(*field)) return std::unexpected("設定に改行を含められません");
    }
    const bool shoutcast = is_shoutcast(s);
    if (s.port == 0 || (s.port == 65535 && shoutcast)) return std::unexpected("ポートが不正です");
    if (!shoutcast && (s.mount.empty() || s.mount.front() != '/' || s.mount.find(' ') != std::string::npos)) {
        return std::unexpected("Mountは /stream のように指定してください");
    }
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
    ReplyReader reply(socket, stop);
    if (is_shoutcast(s)) {
        if (auto w = write_text(socket, s.password + "\r\n"); !w) return w;
        auto first = reply.line();
        // A server that refuses the password may close the connection instead of answering.
        if (!first && first.error() == kClosedBeforeLineEnd)
            return std::unexpected(std::string(kShoutcastRefused) + std::string(kShoutcastClosedBeforeOk2));
        if (!first) return std::unexpected(first.error());
        if (!first->starts_with("OK2")) return std::unexpected(std::string(kShoutcastRefused) + reply_for_display(*first));
        if (auto h = reply.skip_headers(); !h) return h;
        std::string headers;
        headers += "icy-name:" + s.station_name + "\r\n";
        headers += "icy-genre:" + s.genre + "\r\n";
        headers += "icy-url:" + s.website + "\r\n";
        headers += "icy-pub:0\r\n";
        headers += "icy-br:" + std::to_string(s.bitrate) + "\r\n";
        headers += "content-type:audio/mpeg\r\n";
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
    auto status = reply.line();
    if (!status) return std::unexpected(status.error());
    if (!(status->starts_with("HTTP/1.0 200") || status->starts_with("HTTP/1.1 200"))) {
        return std::unexpected(std::string(kIcecastRefused) + reply_for_display(*status));
    }
    return reply.skip_headers();
}

std::expected<std::string, std::string> read_response_line(platform::TcpStream& socket) {
    return read_line(socket, nullptr, nullptr);
}

}  // namespace qv
