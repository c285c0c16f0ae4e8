/*
 * Drives the streaming calls as a frame loop would, against a scripted server on a local port or
 * with statuses queued by hand. Ui stands in for the application object: the calls work on its
 * fields and log tap changes through a callback, and the tests then read the fields back. The
 * outcome of a connection attempt arrives as queued statuses, so texts and flags follow it only
 * when a frame runs. Disconnecting and an engine output failure take effect at once, without a
 * frame.
 */
#include "stream/stream_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/tcp_test_support.h"
#include "support/fake_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeServer;
using testing::local_settings;

// The application object's streaming fields plus a record of the tap commands sent.
struct Ui {
    // Has a value while an attempt is pending as well as while streaming; connected tells the two
    // apart.
    std::optional<StreamConnection> connection;
    std::string stream_status = "未接続";
    bool connected = false;
    std::string status_message;
    StreamSettings settings;
    std::optional<std::string> password_unreadable;
    std::vector<bool> taps;  // true: a tap was installed, false: removed
    int connected_calls = 0;

    // Changes made through the returned StreamFields must show up in these members, so the Ui has
    // to outlive its use.
    StreamFields fields() { return {connection, stream_status, connected, status_message, settings, password_unreadable}; }
    SetStreamTap set_tap() {
        return [this](std::optional<StreamTap> tap) { taps.push_back(tap.has_value()); };
    }
    void frame() { handle_stream_status(fields(), set_tap(), [this] { ++connected_calls; }); }
    // Runs frames until the connection is gone or the status text leaves "接続中…".
    void frames_until_settled(std::chrono::seconds limit = 15s) {
        // The limit only ends the loop; the status check that follows in the test reports an
        // attempt that never settled.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (connection && stream_status == "接続中…" && std::chrono::steady_clock::now() < deadline) {
            frame();
            std::this_thread::sleep_for(10ms);
        }
    }
};

// A refused login says when the password was empty because the credential store could not give
// it; refused with a password of its own, or ended another way, it says nothing more.
TEST(StreamControl, RefusedLoginWithAnUnreadablePasswordSaysWhy) {
    const std::string note = "（パスワードが空です: 資格情報ストアから読めませんでした（キーリングがロックされています））";
    struct Case {
        std::string server_type;
        std::string password;
        bool unreadable;
        std::string reply;
        std::string status;
    };
    // The note needs an empty password, an unreadable store and a refused login together. The
    // third case has a typed password, the fourth has no store failure, and the fifth gets a 200
    // reply cut off inside a header, which is a broken answer and not a refusal.
    const Case cases[] = {
        {"Icecast 2", "", true, "HTTP/1.0 401 Authentication Required\r\n\r\n",
         "Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required" + note},
        {"SHOUTcast 1", "", true, "", "SHOUTcast接続が拒否されました: OK2 の前に接続が閉じられました" + note},
        {"Icecast 2", "typed", true, "HTTP/1.0 401 Authentication Required\r\n\r\n",
         "Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required"},
        {"Icecast 2", "", false, "HTTP/1.0 401 Authentication Required\r\n\r\n",
         "Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required"},
        {"Icecast 2", "", true, "HTTP/1.0 200 OK\r\nServer", "サーバー応答エラー: failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        FakeServer server([&](FakeConnection& conn) {
            // An Icecast login is a header block ended by a blank line, while SHOUTcast's is a
            // single line, after which no blank line would come. The SHOUTcast reply is empty, so
            // the connection closes before OK2.
            conn.read_until(c.server_type == "Icecast 2" ? "\r\n\r\n" : "\r\n");
            conn.send(c.reply);
        });
        Ui ui;
        ui.settings = local_settings(server.port(), c.password);
        ui.settings.server_type = c.server_type;
        // The scripted server listens on the port itself; SHOUTcast's source goes to the next.
        if (c.server_type != "Icecast 2") ui.settings.port = static_cast<std::uint16_t>(server.port() - 1);
        if (c.unreadable) ui.password_unreadable = "キーリングがロックされています";
        connect_stream(ui.fields(), ui.set_tap());
        ui.frames_until_settled();
        EXPECT_EQ(ui.stream_status, c.status) << c.server_type << " " << c.password;
        server.wait();
    }
}

TEST(StreamControl, ConnectWithAnEmptyServerShowsConnectingThenTheReason) {
    Ui ui;
    ui.settings = local_settings(8000);
    // The empty name is not refused on the spot: the reason arrives as a status and shows once a
    // frame has run.
    ui.settings.server = "";
    connect_stream(ui.fields(), ui.set_tap());
    EXPECT_EQ(ui.stream_status, "接続中…");
    EXPECT_FALSE(ui.connected);
    ASSERT_TRUE(ui.connection.has_value());
    EXPECT_EQ(ui.taps, std::vector<bool>{true});
    // A second CONNECT while a connection exists does nothing.
    connect_stream(ui.fields(), ui.set_tap());
    EXPECT_EQ(ui.taps.size(), 1u);

    ui.frames_until_settled();
    EXPECT_EQ(ui.stream_status, "サーバー名を入力してください");
    EXPECT_FALSE(ui.connection.has_value());
    EXPECT_FALSE(ui.connected);
    EXPECT_EQ(ui.taps, (std::vector<bool>{true, false}));
    EXPECT_EQ(ui.connected_calls, 0);
}

TEST(StreamControl, StatusesOfOneFrameAreHandledInOrder) {
    struct Case {
        std::string what;
        std::vector<StreamStatus> sent;
        std::string stream_status;
        bool connected;
        bool connection;
        std::string status_message;
        int connected_calls;
    };
    const Case cases[] = {
        {"connected", {StreamStatus::connected()}, "接続済み / MP3配信中", true, true, "", 1},
        {"connected then error",
         {StreamStatus::connected(), StreamStatus::error("配信接続が切れました")},
         "配信接続が切れました", false, false, "", 1},
        {"stopped", {StreamStatus::connected(), StreamStatus::stopped()}, "未接続", false, false, "", 1},
        {"title warning while streaming",
         {StreamStatus::connected(), StreamStatus::metadata_warning("曲名送信が拒否されました（配信は継続）")},
         "接続済み / MP3配信中", true, true, "曲名送信が拒否されました（配信は継続）", 1},
    };
    for (const auto& c : cases) {
        Ui ui;
        // Puts a connection in place without connect_stream, so no server is needed and the
        // statuses sent below are the whole input.
        ui.connection.emplace(std::move(make_stream_parts(ui.settings).connection));
        ui.stream_status = "接続中…";
        for (const auto& s : c.sent) ui.connection->status_sender().send(s);
        // One frame must empty the whole queue. For connected then error, it runs the connected
        // callback once, then drops the connection, leaving the error text and connected_calls at
        // 1.
        ui.frame();
        EXPECT_EQ(ui.stream_status, c.stream_status) << c.what;
        EXPECT_EQ(ui.connected, c.connected) << c.what;
        EXPECT_EQ(ui.connection.has_value(), c.connection) << c.what;
        EXPECT_EQ(ui.status_message, c.status_message) << c.what;
        EXPECT_EQ(ui.connected_calls, c.connected_calls) << c.what;
    }
}

TEST(StreamControl, EngineOutputFailureEndsTheStreamWithItsText) {
    Ui ui;
    ui.connection.emplace(std::move(make_stream_parts(ui.settings).connection));
    ui.connected = true;
    stream_output_failed(ui.fields(), ui.set_tap(), "出力デバイスを開けません");
    EXPECT_EQ(ui.stream_status, "出力デバイスを開けません");
    EXPECT_FALSE(ui.connection.has_value());
    EXPECT_FALSE(ui.connected);
    // The connection was put in by hand, so the log holds just the removal.
    EXPECT_EQ(ui.taps, std::vector<bool>{false});
}

TEST(StreamControl, DisconnectWhileConnectingIsImmediateAndTheThreadNeverStreams) {
    std::promise<void> disconnected;
    std::string after_login;
    // A shared_future keeps the lambda copyable, which capturing a plain future would not.
    FakeServer server([&, done = disconnected.get_future().share()](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        done.wait();
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        after_login = c.read_to_end(10s);  // ends when the thread closes the socket
    });
    Ui ui;
    ui.settings = local_settings(server.port());
    connect_stream(ui.fields(), ui.set_tap());
    while (server.accepted() == 0) std::this_thread::sleep_for(5ms);
    // The server has accepted but holds back its answer, so this disconnect falls in the middle of
    // the login.
    disconnect_stream(ui.fields(), ui.set_tap());
    EXPECT_EQ(ui.stream_status, "未接続");
    EXPECT_FALSE(ui.connection.has_value());
    EXPECT_EQ(ui.taps, (std::vector<bool>{true, false}));
    // Releases the 200 reply only now, so the login succeeds after the stream was already given
    // up.
    disconnected.set_value();
    server.wait();
    // Bytes sent after the accepted login would land here; empty means the thread closed the
    // socket without streaming.
    EXPECT_EQ(after_login, "");
    std::this_thread::sleep_for(100ms);  // the detached thread's last steps
}

TEST(StreamControl, TitleUpdateOnlyWhenDue) {
    std::string request;
    FakeServer server([&](FakeConnection& c) {
        request = c.read_until("\r\n\r\n", 5s);
        c.send("HTTP/1.0 200 OK\r\n\r\n");
    });
    Ui ui;
    ui.settings = local_settings(server.port());
    // The conditions are met one after another: a connection, the connected flag, a track, and
    // titles switched on. Only the last call sends a request, the one the script answers.
    const auto track = std::optional{std::pair<std::string, std::string>{"アーティスト", "曲名"}};
    EXPECT_FALSE(spawn_title_update(ui.fields(), track));  // no connection
    ui.connection.emplace(std::move(make_stream_parts(ui.settings).connection));
    EXPECT_FALSE(spawn_title_update(ui.fields(), track));  // not connected yet
    ui.connected = true;
    EXPECT_FALSE(spawn_title_update(ui.fields(), std::nullopt));  // nothing playing
    ui.settings.send_metadata = false;
    EXPECT_FALSE(spawn_title_update(ui.fields(), track));
    ui.settings.send_metadata = true;
    EXPECT_TRUE(spawn_title_update(ui.fields(), track));
    server.wait();
    // Artist and title are joined with " - " and percent-encoded byte by byte as UTF-8: ア is E3 82
    // A2 and becomes %E3%82%A2, and a space becomes %20, not a plus sign.
    EXPECT_NE(request.find("song=%E3%82%A2%E3%83%BC%E3%83%86%E3%82%A3%E3%82%B9%E3%83%88%20-%20%E6%9B%B2%E5%90%8D"),
              std::string::npos);
    std::this_thread::sleep_for(50ms);  // the detached title thread's last steps
    EXPECT_TRUE(ui.connection->drain_status().empty());
}

}  // namespace
}  // namespace qv
