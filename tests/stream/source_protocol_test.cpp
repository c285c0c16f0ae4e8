#include "stream/source_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "platform/tcp_test_support.h"
#include "support/fake_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeServer;
using testing::local_settings;

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"source:", "c291cmNlOg=="},
        {"source:hackme", "c291cmNlOmhhY2ttZQ=="},
        {std::string("\xff\xfe\xfd\x00\x3e\x3f", 6), "//79AD4/"},
        {"ユーザー:パス", "44Om44O844K244O8OuODkeOCuQ=="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"/stream", "%2Fstream"},
        {"ü", "%C3%BC"},
        {"A & B/C+D%E?F=G#H", "A%20%26%20B%2FC%2BD%25E%3FF%3DG%23H"},
        {"アーティスト - 曲名", "%E3%82%A2%E3%83%BC%E3%83%86%E3%82%A3%E3%82%B9%E3%83%88%20-%20%E6%9B%B2%E5%90%8D"},
        {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(SourceProtocol, ServerTypeSelectsTheProtocol) {
    const std::pair<std::string, bool> cases[] = {
        {"SHOUTcast 1", true}, {"SHOUTcast", true},  {"SHOUTcast 1\n", true}, {"shoutcast 1", false},
        {"SHOUTcas", false},   {"Icecast 2", false}, {"", false},
    };
    for (const auto& [type, shoutcast] : cases) {
        StreamSettings s;
        s.server_type = type;
        EXPECT_EQ(is_shoutcast(s), shoutcast) << type;
    }
}

// A resolver that records what it was asked and fails with a fixed text.
struct RecordingResolver {
    std::vector<std::pair<std::string, std::uint16_t>> calls;
    platform::Resolver fn() {
        return [this](const std::string& host, std::uint16_t port) -> platform::ResolveResult {
            calls.emplace_back(host, port);
            return std::unexpected("no such host");
        };
    }
};

TEST(ConnectStreamServer, ValidatesSettingsInOrder) {
    struct Case {
        const char* what;
        std::function<void(StreamSettings&)> change;
        std::string message;
    };
    const std::string resolved = "名前解決に失敗: no such host";
    const std::vector<Case> cases = {
        {"empty server", [](auto& s) { s.server = ""; }, "サーバー名を入力してください"},
        {"blank server", [](auto& s) { s.server = " \t　"; }, "サーバー名を入力してください"},
        {"blank server wins over everything else",
         [](auto& s) { s.server = "  "; s.port = 0; s.mount = "x"; s.genre = "a\nb"; }, "サーバー名を入力してください"},
        {"url", [](auto& s) { s.server = "http://radio.example"; }, "サーバー欄にはホスト名だけを入力してください"},
        {"url wins over line break", [](auto& s) { s.server = "http://a\n"; }, "サーバー欄にはホスト名だけを入力してください"},
        {"line break in server", [](auto& s) { s.server = "host\n"; }, "設定に改行を含められません"},
        {"line break in mount", [](auto& s) { s.mount = "/a\rb"; }, "設定に改行を含められません"},
        {"line break in username", [](auto& s) { s.username = "u\n"; }, "設定に改行を含められません"},
        {"line break in password", [](auto& s) { s.password = "p\r\n"; }, "設定に改行を含められません"},
        {"line break in station", [](auto& s) { s.station_name = "局\n"; }, "設定に改行を含められません"},
        {"line break in genre", [](auto& s) { s.genre = "\r"; }, "設定に改行を含められません"},
        {"line break in website", [](auto& s) { s.website = "http://x/\n"; }, "設定に改行を含められません"},
        {"line break wins over port", [](auto& s) { s.website = "\n"; s.port = 0; }, "設定に改行を含められません"},
        {"line break in server type is not tested", [](auto& s) { s.server_type = "Icecast 2\n"; }, resolved},
        {"port 0", [](auto& s) { s.port = 0; }, "ポートが不正です"},
        {"port wins over mount", [](auto& s) { s.port = 0; s.mount = ""; }, "ポートが不正です"},
        {"port 65535 SHOUTcast", [](auto& s) { s.server_type = "SHOUTcast 1"; s.port = 65535; }, "ポートが不正です"},
        {"port 65535 Icecast", [](auto& s) { s.port = 65535; }, resolved},
        {"empty mount", [](auto& s) { s.mount = ""; }, "Mountは /stream のように指定してください"},
        {"mount without slash", [](auto& s) { s.mount = "stream"; }, "Mountは /stream のように指定してください"},
        {"mount with blank", [](auto& s) { s.mount = "/my stream"; }, "Mountは /stream のように指定してください"},
        {"odd but valid mount", [](auto& s) { s.mount = "/a/b.mp3?x"; }, resolved},
        {"SHOUTcast ignores mount", [](auto& s) { s.server_type = "SHOUTcast"; s.mount = "no slash here"; }, resolved},
    };
    for (const auto& c : cases) {
        StreamSettings s = local_settings(8000);
        s.server = "radio.example";
        c.change(s);
        RecordingResolver resolver;
        auto r = connect_stream_server(s, true, resolver.fn());
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
        EXPECT_EQ(resolver.calls.size(), c.message == resolved ? 1u : 0u) << c.what;
    }
}

TEST(ConnectStreamServer, ResolvesTheTrimmedHostWithTheProtocolsPort) {
    struct Case {
        std::string type;
        bool source;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"Icecast 2", true, 8000}, {"Icecast 2", false, 8000}, {"SHOUTcast 1", true, 8001}, {"SHOUTcast 1", false, 8000}};
    for (const auto& c : cases) {
        StreamSettings s = local_settings(8000);
        s.server = "\t radio.example　 ";
        s.server_type = c.type;
        RecordingResolver resolver;
        (void)connect_stream_server(s, c.source, resolver.fn());
        ASSERT_EQ(resolver.calls.size(), 1u);
        EXPECT_EQ(resolver.calls[0].first, "radio.example");
        EXPECT_EQ(resolver.calls[0].second, c.port) << c.type << " source=" << c.source;
    }
}

// Only well-formed white space is trimmed: an overlong form of a blank is malformed text, not a
// blank, and goes to the resolver as it stands.
TEST(ConnectStreamServer, AMalformedBlankIsNotTrimmed) {
    StreamSettings s = local_settings(8000);
    s.server = "\xE0\x80\xA0radio.example\xC2\xA0";
    RecordingResolver resolver;
    (void)connect_stream_server(s, true, resolver.fn());
    ASSERT_EQ(resolver.calls.size(), 1u);
    EXPECT_EQ(resolver.calls[0].first, "\xE0\x80\xA0radio.example");
}

TEST(ConnectStreamServer, NoReachableAddressGivesTheConnectMessage) {
    const std::string message = "サーバーに接続できません（ホスト・ポートを確認）";
    auto empty = [](const std::string&, std::uint16_t) -> platform::ResolveResult { return std::vector<platform::SocketAddress>{}; };
    EXPECT_EQ(connect_stream_server(local_settings(8000), true, empty).error(), message);
    StreamSettings s = local_settings(testing::refusing_port());
    EXPECT_EQ(connect_stream_server(s, true).error(), message);
}

TEST(ConnectStreamServer, SkipsAnAddressThatHangsAndSetsTheTimeOuts) {
    testing::LoopbackListener hanging(0);
    hanging.fill_queue();
    FakeServer server([](FakeConnection& c) { c.read_to_end(2s); });
    auto resolver = [&](const std::string& host, std::uint16_t port) -> platform::ResolveResult {
        EXPECT_EQ(host, "radio.example");
        return std::vector{hanging.address(), *platform::literal_address("127.0.0.1", port)};
    };
    StreamSettings s = local_settings(server.port());
    s.server = "radio.example";
    const auto start = std::chrono::steady_clock::now();
    auto socket = connect_stream_server(s, true, resolver);
    ASSERT_TRUE(socket.has_value()) << socket.error();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);  // the first address had its 5 s

    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(static_cast<int>(socket->native_handle()), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 5);
    getsockopt(static_cast<int>(socket->native_handle()), SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 3);
}

TEST(ConnectStreamServer, BlanksAroundALiteralAddressAreTrimmed) {
    FakeServer server([](FakeConnection&) {});
    StreamSettings s = local_settings(server.port());
    s.server = "  127.0.0.1 ";
    EXPECT_TRUE(connect_stream_server(s, false).has_value());
}

// Connects to a server that sends `reply` and then either closes or keeps the line open.
std::expected<std::string, std::string> read_line_from(std::string reply, bool keep_open = false) {
    FakeServer server([&](FakeConnection& c) {
        c.send(reply);
        if (keep_open) c.read_to_end(7s);
    });
    auto socket = connect_stream_server(local_settings(server.port()), false);
    if (!socket) return std::unexpected("connect: " + socket.error());
    auto line = read_response_line(*socket);
    socket->close();
    return line;
}

TEST(ReadResponseLine, ReadsTrimsAndBoundsOneLine) {
    const std::string eof = "サーバー応答エラー: failed to fill whole buffer";
    const std::string too_long = "サーバー応答が長すぎます";
    struct Case {
        std::string what;
        std::string reply;
        std::expected<std::string, std::string> result;
    };
    const Case cases[] = {
        {"CR LF", "HTTP/1.0 200 OK\r\nServer: x\r\n", "HTTP/1.0 200 OK"},
        {"LF alone", "HTTP/1.0 200 OK\nServer: x\n", "HTTP/1.0 200 OK"},
        {"blank line", " \t \r\n", ""},
        {"invalid UTF-8 replaced", "a\xff\xe6\x97 b\xe6\x97\xa5\n", "a\uFFFD\uFFFD b日"},
        {"8,192 bytes ending in LF", std::string(8191, 'a') + "\n", std::string(8191, 'a')},
        {"8,192 bytes without LF", std::string(9000, 'a'), std::unexpected(too_long)},
        {"LF as the 8,193rd byte", std::string(8192, 'a') + "\n", std::unexpected(too_long)},
        {"early close", "HTTP/1.0 200", std::unexpected(eof)},
        {"nothing then close", "", std::unexpected(eof)},
    };
    for (const auto& c : cases) EXPECT_EQ(read_line_from(c.reply), c.result) << c.what;
}

TEST(ReadResponseLine, ReadTimeOutSaysItIsATimeOut) {
    EXPECT_EQ(read_line_from("", true),
              std::unexpected(std::string("サーバー応答エラー: サーバーからの応答が時間内に届きませんでした（タイムアウト）")));
}

TEST(ReplyForDisplay, FirstLinePrintableAndShort) {
    const std::string hundred(100, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.0 401 Authentication Required", "HTTP/1.0 401 Authentication Required"},
        {"HTTP/1.0 500 Oops\r\nServer: x", "HTTP/1.0 500 Oops"},
        {"サーバーは満員です", "サーバーは満員です"},
        {"a\tb", "a b"},
        // Binary: each run of controls and undecodable bytes becomes one "?".
        {std::string("PK\x03\x04\x14\x00\xff\xfeZ", 9), "PK?Z"},
        {"\x1b[31mred\x1b[0m", "?[31mred?[0m"},
        {"a\u200Eb\u202Ec\uFEFF", "a?b?c?"},
        {hundred, hundred},
        {hundred + "y", hundred + "…"},
        {std::string(150, '\x01'), "?"},
        {std::string(300, '\xe6'), "?"},
        {std::string(120, 'z') + "\n" + std::string(10, 'w'), std::string(100, 'z') + "…"},
        {"", ""},
    };
    for (const auto& [reply, shown] : cases) EXPECT_EQ(reply_for_display(reply), shown) << reply;
}

// Runs a source login against a scripted server and returns what the server received plus the
// handshake's result; `after` is read from the socket after a successful login.
struct LoginRun {
    std::string received;
    std::expected<void, std::string> result;
    std::string after;
};

LoginRun icecast_login(StreamSettings s, std::string reply) {
    LoginRun run;
    FakeServer server([&](FakeConnection& c) {
        run.received = c.read_until("\r\n\r\n");
        c.send(reply);
    });
    s.port = server.port();
    auto socket = connect_stream_server(s, true);
    if (!socket) return {{}, std::unexpected(socket.error()), {}};
    run.result = source_handshake(*socket, s);
    server.wait();
    if (run.result) {
        char buf[64];
        ssize_t n = recv(static_cast<int>(socket->native_handle()), buf, sizeof buf, 0);
        if (n > 0) run.after.assign(buf, static_cast<std::size_t>(n));
    }
    return run;
}

TEST(SourceHandshake, IcecastRequestByteForByte) {
    StreamSettings s = local_settings(0, "hackme");
    s.mount = "/live";
    s.station_name = "テスト局";
    s.genre = "Dance";
    s.website = "http://example.org/";
    s.bitrate = 320;
    s.sample_rate = 48000;
    auto run = icecast_login(s, "HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\nMP3?");
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(run.received,
              "SOURCE /live HTTP/1.0\r\n"
              "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
              "Content-Type: audio/mpeg\r\n"
              "User-Agent: Quorvane/" QV_VERSION_TEXT "\r\n"
              "ice-name: テスト局\r\n"
              "ice-genre: Dance\r\n"
              "ice-url: http://example.org/\r\n"
              "ice-public: 0\r\n"
              "ice-audio-info: bitrate=320;samplerate=48000;channels=2\r\n"
              "\r\n");
    // The login reads nothing past the reply's empty line.
    EXPECT_EQ(run.after, "MP3?");
}

TEST(SourceHandshake, IcecastEmptyPasswordAndMono) {
    StreamSettings s = local_settings(0, "");
    s.stereo = false;
    auto run = icecast_login(s, "HTTP/1.0 200 OK\r\n\r\n");
    ASSERT_TRUE(run.result.has_value());
    EXPECT_NE(run.received.find("Authorization: Basic c291cmNlOg==\r\n"), std::string::npos);
    EXPECT_NE(run.received.find(";channels=1\r\n"), std::string::npos);
    EXPECT_NE(run.received.find("ice-genre: \r\nice-url: \r\n"), std::string::npos);
}

TEST(SourceHandshake, IcecastStatusLine) {
    const std::string refused = "Icecast接続が拒否されました: ";
    const std::pair<std::string, std::expected<void, std::string>> cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", {}},
        {"HTTP/1.1 200\r\n\r\n", {}},
        {"HTTP/1.1 200 OK\nServer: x\n\n", {}},
        {"HTTP/1.0 401 Authentication Required\r\nWWW-Authenticate: Basic\r\n\r\n",
         std::unexpected(refused + "HTTP/1.0 401 Authentication Required")},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", std::unexpected(refused + "HTTP/1.0 403 Forbidden")},
        {"ICY 200 OK\r\n\r\n", std::unexpected(refused + "ICY 200 OK")},
        {"HTTP/1.0 20\r\n\r\n", std::unexpected(refused + "HTTP/1.0 20")},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n", std::unexpected(std::string("サーバー応答エラー: failed to fill whole buffer"))},
        // A server answering garbage: the operator sees a short printable rest of it.
        {std::string("\x89PNG\r\n") , std::unexpected(refused + "?PNG")},
        {std::string(200, '\x07') + "\n", std::unexpected(refused + "?")},
    };
    for (const auto& [reply, result] : cases) EXPECT_EQ(icecast_login(local_settings(0), reply).result, result) << reply;
}

// Reply header blocks around the limits of 100 lines and 64 KiB (status and empty line counted).
TEST(SourceHandshake, ReplyHeaderBlockIsBounded) {
    auto headers = [](int count, std::size_t length) {
        std::string out;
        for (int i = 0; i < count; ++i) out += "X-Pad-" + std::to_string(i) + ": " + std::string(length, 'p') + "\r\n";
        return out;
    };
    const std::string too_long(kReplyHeadersTooLong);
    const struct {
        const char* what;
        std::string reply;
        std::expected<void, std::string> result;
    } cases[] = {
        {"100 lines", "HTTP/1.0 200 OK\r\n" + headers(98, 10) + "\r\n", {}},
        {"101 lines", "HTTP/1.0 200 OK\r\n" + headers(99, 10) + "\r\n", std::unexpected(too_long)},
        {"an endless header block", "HTTP/1.0 200 OK\r\n" + headers(500, 10), std::unexpected(too_long)},
        {"just under 64 KiB", "HTTP/1.0 200 OK\r\n" + headers(8, 8000) + "\r\n", {}},
        {"over 64 KiB", "HTTP/1.0 200 OK\r\n" + headers(9, 8000) + "\r\n", std::unexpected(too_long)},
    };
    for (const auto& c : cases) EXPECT_EQ(icecast_login(local_settings(0), c.reply).result, c.result) << c.what;
}

LoginRun shoutcast_login(StreamSettings s, std::string reply) {
    LoginRun run;
    FakeServer server([&](FakeConnection& c) {
        run.received = c.read_until("\r\n");
        c.send(reply);
        run.received += c.read_until("\r\n\r\n", 1s);
    });
    s.server_type = "SHOUTcast 1";
    s.port = static_cast<std::uint16_t>(server.port() - 1);  // the source port is the next one
    auto socket = connect_stream_server(s, true);
    if (!socket) return {{}, std::unexpected(socket.error()), {}};
    run.result = source_handshake(*socket, s);
    server.wait();
    return run;
}

TEST(SourceHandshake, ShoutcastLoginByteForByte) {
    StreamSettings s = local_settings(0, "hackme");
    s.station_name = "テスト局";
    s.genre = "Dance";
    s.website = "http://example.org/";
    s.bitrate = 128;
    auto run = shoutcast_login(s, "OK2\r\nicy-caps:11\r\n\r\n");
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(run.received,
              "hackme\r\n"
              "icy-name:テスト局\r\n"
              "icy-genre:Dance\r\n"
              "icy-url:http://example.org/\r\n"
              "icy-pub:0\r\n"
              "icy-br:128\r\n"
              "content-type:audio/mpeg\r\n"
              "\r\n");
}

TEST(SourceHandshake, ShoutcastReplies) {
    const std::pair<std::string, std::expected<void, std::string>> cases[] = {
        {"OK2\n\n", {}},
        {"OK2 icy-caps\r\n\r\n", {}},
        // Refused in the words of a refused Icecast login: the server's answer, or that it
        // closed the connection without one (Icecast's SHOUTcast port does that).
        {"invalid password\r\n", std::unexpected(std::string("SHOUTcast接続が拒否されました: invalid password"))},
        {"OK\r\n\r\n", std::unexpected(std::string("SHOUTcast接続が拒否されました: OK"))},
        {"", std::unexpected(std::string("SHOUTcast接続が拒否されました: OK2 の前に接続が閉じられました"))},
        {"inval", std::unexpected(std::string("SHOUTcast接続が拒否されました: OK2 の前に接続が閉じられました"))},
        // After OK2 a closed connection is a broken reply, not a refusal.
        {"OK2\r\nicy-caps:11\r\n", std::unexpected(std::string("サーバー応答エラー: failed to fill whole buffer"))},
    };
    for (const auto& [reply, result] : cases) EXPECT_EQ(shoutcast_login(local_settings(0), reply).result, result) << reply;
    std::string endless = "OK2\r\n";
    for (int i = 0; i < 200; ++i) endless += "icy-x:" + std::to_string(i) + "\r\n";
    EXPECT_EQ(shoutcast_login(local_settings(0), endless).result, std::unexpected(std::string(kReplyHeadersTooLong)));
    // An empty password is still a line of its own.
    auto run = shoutcast_login(local_settings(0, ""), "nope\r\n");
    EXPECT_EQ(run.received, "\r\n");
}

// A server that sends its login reply in pieces, a pause apart, the way a slow or hostile one
// might: the pieces are single bytes or whole lines.
using Pieces = std::vector<std::string>;

Pieces bytes_of(std::string_view text) {
    Pieces out;
    for (char ch : text) out.emplace_back(1, ch);
    return out;
}

struct DrippedLogin {
    std::expected<void, std::string> result;
    std::chrono::duration<double> took{};           // from just before the request
    std::chrono::duration<double> longest_pause{};  // the server's, from one piece to the next
};

// A source login against a server that reads the request, then sends `pieces` one at a time,
// `pause` apart, until they run out (and it closes) or the client closes.
DrippedLogin dripped_login(bool shoutcast, Pieces pieces, std::chrono::milliseconds pause) {
    DrippedLogin run;
    FakeServer server([&](FakeConnection& c) {
        c.read_until(shoutcast ? "\r\n" : "\r\n\r\n");
        auto last = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                if (c.wait_closed(pause)) return;
                const auto now = std::chrono::steady_clock::now();
                run.longest_pause = std::max<std::chrono::duration<double>>(run.longest_pause, now - last);
                last = now;
            }
            c.send(pieces[i]);
        }
    });
    StreamSettings s = local_settings(server.port());
    if (shoutcast) {
        s.server_type = "SHOUTcast 1";
        s.port = static_cast<std::uint16_t>(server.port() - 1);  // the source port is the next one
    }
    auto socket = connect_stream_server(s, true);
    if (!socket) {
        run.result = std::unexpected("connect: " + socket.error());
        return run;
    }
    const auto start = std::chrono::steady_clock::now();
    run.result = source_handshake(*socket, s);
    run.took = std::chrono::steady_clock::now() - start;
    socket->close();
    server.wait();
    return run;
}

// What a login came to, as a text that a failed expectation shows readably.
std::string outcome(const std::expected<void, std::string>& login) { return login ? "(logged in)" : login.error(); }

struct DripCase {
    const char* what;
    bool shoutcast;
    Pieces pieces;
};

// Runs the cases side by side, each against its own server, so the test lasts as long as the
// slowest case rather than all of them together.
std::vector<DrippedLogin> dripped_logins(const std::vector<DripCase>& cases, std::chrono::milliseconds pause) {
    std::vector<std::future<DrippedLogin>> runs;
    for (const auto& c : cases) runs.push_back(std::async(std::launch::async, dripped_login, c.shoutcast, c.pieces, pause));
    std::vector<DrippedLogin> out;
    for (auto& r : runs) out.push_back(r.get());
    return out;
}

// Every piece comes within the read time-out of 5 s, so only the whole reply's deadline can end
// these logins; without it each would last until the server runs out of pieces a minute later
// and closes, which ends the login with another message.
TEST(SourceHandshake, AReplyDrippedPastTheDeadlineTimesOut) {
    Pieces header_lines = {"HTTP/1.0 200 OK\r\n"};
    Pieces icy_lines = {"OK2\r\n"};
    for (int i = 0; i < 14; ++i) {
        header_lines.push_back("X-Slow-" + std::to_string(i) + ": a line every 4 s\r\n");
        icy_lines.push_back("icy-slow-" + std::to_string(i) + ":a line every 4 s\r\n");
    }
    const std::vector<DripCase> cases = {
        {"Icecast status line, a byte every 4 s", false, bytes_of("HTTP/1.0 200 OK")},
        // Each line whole within 10 s: only a deadline over the whole reply ends it.
        {"Icecast header block, a line every 4 s", false, header_lines},
        {"SHOUTcast OK2 line, a byte every 4 s", true, bytes_of("OK2 icy-caps:11")},
        {"SHOUTcast header block, a line every 4 s", true, icy_lines},
    };
    const auto runs = dripped_logins(cases, 4s);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& run = runs[i];
        EXPECT_EQ(outcome(run.result), kReplyTimedOut) << cases[i].what;
        // Never before the deadline; only a server held up past the read time-out between two
        // pieces (a badly overloaded machine) lets the read time-out end the login sooner.
        if (run.longest_pause < 4.9s) {
            EXPECT_GE(run.took, kReplyDeadline - 500ms) << cases[i].what;
        }
        std::printf("%s: the login ended after %.2f s (longest pause of the server %.2f s)\n", cases[i].what,
                    run.took.count(), run.longest_pause.count());
    }
}

TEST(SourceHandshake, AReplyDrippedWithinTheDeadlineStillLogsIn) {
    const std::vector<DripCase> cases = {
        {"Icecast", false, {"HTTP/1.0 2", "00 OK\r\nServ", "er: slow\r\n", "\r\n"}},
        {"SHOUTcast", true, {"O", "K2\r\n", "icy-caps:11\r\n", "\r\n"}},
    };
    const auto runs = dripped_logins(cases, 1s);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(outcome(runs[i].result), "(logged in)") << cases[i].what;
        std::printf("%s: logged in after %.2f s\n", cases[i].what, runs[i].took.count());
    }
}

}  // namespace
}  // namespace qv
