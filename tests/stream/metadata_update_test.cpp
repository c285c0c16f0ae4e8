#include "stream/metadata_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/tcp_test_support.h"
#include "stream/source_protocol.h"
#include "support/fake_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeServer;
using testing::local_settings;

TEST(SongTitle, JoinsArtistAndTitle) {
    EXPECT_EQ(song_title("", "Only Title"), "Only Title");
    EXPECT_EQ(song_title("アーティスト", "曲名"), "アーティスト - 曲名");
    EXPECT_EQ(song_title("A", ""), "A - ");
}

// Runs one title update against a scripted server; returns the request bytes it received and
// the warnings that reached the status channel.
struct UpdateRun {
    std::string request;
    std::vector<StreamStatus> statuses;
};

UpdateRun run_update(StreamSettings s, std::string reply, bool shoutcast = false) {
    UpdateRun run;
    FakeServer server([&](FakeConnection& c) {
        run.request = c.read_until("\r\n\r\n", 5s);
        c.send(reply);
    });
    if (shoutcast) s.server_type = "SHOUTcast 1";
    s.port = server.port();
    auto parts = make_stream_parts(s);
    auto update = make_metadata_update(parts.connection, s, "DJ & Co - 夜/1");
    EXPECT_TRUE(update.has_value());
    metadata_update_thread(std::move(*update));
    server.wait();
    run.statuses = parts.connection.drain_status();
    return run;
}

TEST(MetadataUpdate, IcecastRequestByteForByte) {
    StreamSettings s = local_settings(0, "p&w d");
    s.mount = "/live";
    auto run = run_update(s, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(run.request,
              "GET /admin/metadata?mount=%2Flive&mode=updinfo&song=DJ%20%26%20Co%20-%20%E5%A4%9C%2F1 HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "User-Agent: Quorvane/" QV_VERSION_TEXT " (Mozilla compatible)\r\n"
              "Authorization: Basic c291cmNlOnAmdyBk\r\n"
              "\r\n");
    EXPECT_TRUE(run.statuses.empty());
}

TEST(MetadataUpdate, ShoutcastRequestGoesToTheConfiguredPortWithThePasswordInTheQuery) {
    // The fake server listens on the configured port itself, not the source port after it.
    auto run = run_update(local_settings(0, "p&w d"), "HTTP/1.0 200 OK\r\n\r\n", true);
    EXPECT_EQ(run.request,
              "GET /admin.cgi?pass=p%26w%20d&mode=updinfo&song=DJ%20%26%20Co%20-%20%E5%A4%9C%2F1 HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "User-Agent: Quorvane/" QV_VERSION_TEXT " (Mozilla compatible)\r\n"
              "Authorization: Basic c291cmNlOnAmdyBk\r\n"
              "\r\n");
    EXPECT_TRUE(run.statuses.empty());
}

TEST(MetadataUpdate, RepliesWithoutA200AreWarnings) {
    const std::string refused = "曲名送信が拒否されました（配信は継続）";
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.0 200 OK\r\n", ""},
        {"HTTP/1.1 200 OK\n", ""},
        {"HTTP/1.0 200\r\n", refused},  // trimmed: no blank after the code
        {"HTTP/1.0 401 Authentication Required\r\n", refused},
        {"HTTP/1.0 400 Bad Request\r\n", refused},
        {"HTTP/1.0 2", "サーバー応答エラー: failed to fill whole buffer"},
    };
    for (const auto& [reply, warning] : cases) {
        auto run = run_update(local_settings(0), reply);
        if (warning.empty()) {
            EXPECT_TRUE(run.statuses.empty()) << reply;
        } else {
            ASSERT_EQ(run.statuses.size(), 1u) << reply;
            EXPECT_EQ(run.statuses[0], StreamStatus::metadata_warning(warning)) << reply;
        }
    }
}

// Each byte comes within the read time-out of 5 s: only the reply's deadline ends the update,
// with the time-out warning, where it would otherwise last until the server runs out of bytes
// a minute later and closes.
TEST(MetadataUpdate, AReplyDrippedPastTheDeadlineIsATimeOutWarning) {
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n", 5s);
        for (char ch : std::string("HTTP/1.0 200 OK")) {
            c.send(std::string(1, ch));
            if (c.wait_closed(4s)) return;
        }
    });
    StreamSettings s = local_settings(server.port());
    auto parts = make_stream_parts(s);
    const auto start = std::chrono::steady_clock::now();
    metadata_update_thread(*make_metadata_update(parts.connection, s, "t"));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    server.wait();
    const auto statuses = parts.connection.drain_status();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], StreamStatus::metadata_warning(std::string(kReplyTimedOut)));
    std::printf("the title update ended after %.2f s\n", took.count());
}

TEST(MetadataUpdate, ConnectionFailuresAreWarnings) {
    const std::pair<StreamSettings, std::string> cases[] = {
        {local_settings(testing::refusing_port()), "サーバーに接続できません（ホスト・ポートを確認）"},
        {[] { auto s = local_settings(8000); s.server = ""; return s; }(), "サーバー名を入力してください"},
    };
    for (const auto& [s, warning] : cases) {
        auto parts = make_stream_parts(s);
        metadata_update_thread(*make_metadata_update(parts.connection, s, "t"));
        auto statuses = parts.connection.drain_status();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0], StreamStatus::metadata_warning(warning));
    }
}

TEST(MetadataUpdate, TurnedOffMeansNoUpdate) {
    StreamSettings s = local_settings(8000);
    s.send_metadata = false;
    auto parts = make_stream_parts(s);
    EXPECT_FALSE(make_metadata_update(parts.connection, s, "t").has_value());
    EXPECT_FALSE(start_metadata_update(parts.connection, s, "t"));
    EXPECT_EQ(parts.connection.title_sequence()->load(), 0u);
}

TEST(MetadataUpdate, AnOlderUpdateGivesWayToANewerOne) {
    std::vector<std::string> requests;
    FakeServer server(
        [&](FakeConnection& c) {
            requests.push_back(c.read_until("\r\n\r\n", 2s));
            c.send("HTTP/1.0 200 OK\r\n\r\n");
        },
        2);
    StreamSettings s = local_settings(server.port());
    auto parts = make_stream_parts(s);
    auto older = make_metadata_update(parts.connection, s, "Old - Track");
    auto newer = make_metadata_update(parts.connection, s, "New - Track");
    ASSERT_TRUE(older && newer);
    // The newer update reaches the server first; the older one, arriving late, must not send.
    metadata_update_thread(std::move(*newer));
    metadata_update_thread(std::move(*older));
    server.wait();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("song=New%20-%20Track"), std::string::npos);
    EXPECT_EQ(requests[1], "");
    EXPECT_TRUE(parts.connection.drain_status().empty());
}

TEST(MetadataUpdate, AnUpdateOutlivingItsConnectionSendsNothing) {
    // DISCONNECT and a quick CONNECT: a late title of the ended stream must not overwrite the
    // one the new stream on the same mount has already sent.
    std::string request = "(nothing read)";
    FakeServer server([&](FakeConnection& c) {
        request = c.read_until("\r\n\r\n", 2s);
        c.send("HTTP/1.0 200 OK\r\n\r\n");
    });
    StreamSettings s = local_settings(server.port());
    std::optional<MetadataUpdate> late;
    {
        auto parts = make_stream_parts(s);
        late = make_metadata_update(parts.connection, s, "Old - Track");
    }  // the connection ends here
    ASSERT_TRUE(late.has_value());
    metadata_update_thread(std::move(*late));
    server.wait();
    EXPECT_EQ(request, "");  // connected, then closed without a request
}

}  // namespace
}  // namespace qv
