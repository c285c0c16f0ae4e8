// Streaming on the application object, driven through its per-frame update with a fake engine.

#include "app/stream_window/stream_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/support/app_fixture.h"
#include "platform/tcp_test_support.h"
#include "stream/support/fake_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeConnection;
using testing::FakeServer;

// The helpers write the application's state directly, so a test can begin in the middle of a
// stream or a play without going through a login or the engine first.
class AppStreaming : public AppFixture {
protected:
    // Takes the waiting commands off the fake engine, so a second call sees just those sent since
    // the first. True stands for a command that sets a tap, false for one that carries none.
    std::vector<bool> tap_commands() {
        std::vector<bool> out;
        for (const auto& c : testing::commands_of<command::SetStreamTap>(engine_.take_commands()))
            out.push_back(c.tap.has_value());
        return out;
    }
    // An existing, logged-in connection without a streaming thread behind it.
    void pretend_streaming() {
        // Just the connection is kept from the parts. Since no thread reports through it, a test
        // that needs a status sends it itself through status_sender().
        app_->stream_connection.emplace(std::move(make_stream_parts(app_->stream_settings).connection));
        app_->connected = true;
        app_->stream_status = "接続済み / MP3配信中";
    }
    void playing(const std::string& artist, const std::string& title) {
        Track t = testing::make_track("/music/a.mp3", std::nullopt, title);
        t.artist = artist;
        app_->library = {t};
        // The same path stands twice, so a switch to the second entry still finds the one library
        // track.
        app_->queue = {"/music/a.mp3", "/music/a.mp3"};
        app_->queue_position = 0;
        // The events must agree with this number: Loaded carries 7 for the current play, and the
        // Switched that follows it carries 8.
        app_->play_generation = 7;
        app_->highest_play_id = 7;
        app_->playing = true;
    }
};

TEST_F(AppStreaming, ConnectShowsConnectingThenTheFailureAndTheButtonReturns) {
    // A server name of spaces makes the attempt fail without any network. The failure still
    // arrives through a later frame, so right after the click the connection exists and the state
    // reads as connecting.
    app_->stream_settings.server = "  ";
    connect_button_clicked(app_->stream(), app_->status(), app_->engine());
    EXPECT_EQ(app_->stream_status, "接続中…");
    EXPECT_TRUE(app_->stream_connection.has_value());
    // The tap is set by the click itself, before the outcome is known. Taking the commands here
    // leaves just the removal for the last check.
    EXPECT_EQ(tap_commands(), std::vector<bool>{true});
    auto f = frame();
    EXPECT_EQ(f.repaint_after(), 30ms);  // statuses are looked at promptly while connecting
    ASSERT_TRUE(frames_until([&] { return !app_->stream_connection; }));
    EXPECT_EQ(app_->stream_status, "サーバー名を入力してください");
    EXPECT_FALSE(app_->stream_connection.has_value());
    EXPECT_FALSE(app_->connected);
    EXPECT_EQ(tap_commands(), std::vector<bool>{false});
}

TEST_F(AppStreaming, DisconnectEndsAtOnce) {
    pretend_streaming();
    // The same button disconnects when a connection exists. No frame runs before the checks, so
    // the call itself must have changed the state and removed the tap.
    connect_button_clicked(app_->stream(), app_->status(), app_->engine());
    EXPECT_EQ(app_->stream_status, "未接続");
    EXPECT_FALSE(app_->connected);
    EXPECT_FALSE(app_->stream_connection.has_value());
    EXPECT_EQ(tap_commands(), std::vector<bool>{false});
}

TEST_F(AppStreaming, EngineOutputFailureEndsTheStream) {
    pretend_streaming();
    // The event waits in the fake engine until frame() handles it, and its text becomes the stream
    // state.
    engine_.send(event::StreamOutputFailed{"出力デバイスを開けません"});
    frame();
    EXPECT_EQ(app_->stream_status, "出力デバイスを開けません");
    EXPECT_FALSE(app_->stream_connection.has_value());
    EXPECT_EQ(tap_commands(), std::vector<bool>{false});
}

TEST_F(AppStreaming, TitleSentOnConnectedLoadedAndSwitched) {
    std::vector<std::string> requests;
    std::mutex mutex;
    std::condition_variable arrived;
    FakeServer server(
        [&](FakeConnection& c) {
            std::string request = c.read_until("\r\n\r\n", 30s);
            {
                std::lock_guard lock(mutex);
                requests.push_back(std::move(request));
            }
            arrived.notify_all();
            c.send("HTTP/1.0 200 OK\r\n\r\n");
            c.wait_closed(30s);  // the title thread has read the reply and is at its end
        },
        3);
    // Each update is let through before the next starts: a newer one would make an older one
    // that has not written yet give way.
    auto wait_for = [&](std::size_t n) {
        // n is the total since the start, not a number of further requests, so one that arrived
        // before this call still counts.
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 30s, [&] { return requests.size() >= n; });
    };
    app_->stream_settings = testing::local_settings(server.port());
    playing("アーティスト", "曲名");
    // Percent-encoded UTF-8 of artist, " - " and title: ア becomes %E3%82%A2, and a space becomes
    // %20 rather than a plus sign.
    const std::string song = "song=%E3%82%A2%E3%83%BC%E3%83%86%E3%82%A3%E3%82%B9%E3%83%88%20-%20%E6%9B%B2%E5%90%8D";

    // Connected reported by the streaming thread.
    app_->stream_connection.emplace(std::move(make_stream_parts(app_->stream_settings).connection));
    // Sent through the connection's own channel, as the streaming thread would; the next frame
    // marks the stream connected and sends the first title.
    app_->stream_connection->status_sender().send(StreamStatus::connected());
    frame();
    EXPECT_EQ(app_->stream_status, "接続済み / MP3配信中");
    EXPECT_TRUE(app_->connected);
    wait_for(1);

    // The current track loaded (the title alone: no artist).
    app_->library[0].artist = "";
    engine_.send(event::Loaded{7, std::nullopt});
    frame();
    wait_for(2);

    // An automatic switch to the next QUEUE entry.
    app_->library[0].artist = "B";
    engine_.send(event::Switched{"/music/a.mp3", std::nullopt, 8});
    frame();
    // The server's thread has to be done before requests is read below without the mutex.
    server.wait();
    ASSERT_EQ(requests.size(), 3u);
    // The space that ends the request target is part of the match, so nothing may follow the
    // title. In the second request the title stands directly after "song=", which rules out a
    // leading " - " from the empty artist.
    EXPECT_NE(requests[0].find(song + " "), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("song=%E6%9B%B2%E5%90%8D "), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find("song=B%20-%20%E6%9B%B2%E5%90%8D "), std::string::npos) << requests[2];
}

TEST_F(AppStreaming, NoTitleWhenNotDue) {
    // A real listener at the configured port, so a title sent by mistake would show up as a
    // connection.
    testing::LoopbackListener listener;
    app_->stream_settings = testing::local_settings(listener.port());
    playing("A", "T");
    engine_.send(event::Loaded{7, std::nullopt});  // not connected
    frame();
    pretend_streaming();
    app_->stream_settings.send_metadata = false;
    engine_.send(event::Loaded{7, std::nullopt});
    frame();
    app_->stream_settings.send_metadata = true;
    app_->library.clear();  // the playing entry has no library track
    engine_.send(event::Loaded{7, std::nullopt});
    frame();
    // One wait covers the three cases above, since a connection made in any of them would be there
    // to accept; -1 means that none came.
    EXPECT_EQ(listener.accept_one(300), -1);
}

TEST_F(AppStreaming, TitleWarningOnlyChangesTheStatusLine) {
    pretend_streaming();
    app_->stream_connection->status_sender().send(StreamStatus::metadata_warning("曲名送信が拒否されました（配信は継続）"));
    frame();
    EXPECT_EQ(app_->status_message, "曲名送信が拒否されました（配信は継続）");
    EXPECT_EQ(app_->stream_status, "接続済み / MP3配信中");
    EXPECT_TRUE(app_->stream_connection.has_value());
}

TEST_F(AppStreaming, DroppingTheApplicationEndsTheStream) {
    bool closed = false;
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        closed = c.wait_closed(30s);  // the streaming thread closes the socket once asked to stop
    });
    app_->stream_settings = testing::local_settings(server.port());
    // Called directly rather than through the button; the tap command is there at once, before any
    // frame has run.
    connect_stream(app_->stream(), app_->status(), app_->engine());
    auto taps = testing::commands_of<command::SetStreamTap>(engine_.take_commands());
    ASSERT_EQ(taps.size(), 1u);
    ASSERT_TRUE(taps[0].tap.has_value());
    const SharedFlag live = taps[0].tap->live;  // the streaming thread's last store clears it
    // The login has to be through first, so that what ends below is a running stream and not an
    // attempt to connect.
    ASSERT_TRUE(frames_until([&] { return app_->connected; }));
    app_.reset();
    // The server's thread writes closed, so it may be read only after this wait.
    server.wait();
    EXPECT_TRUE(closed);
    // The server can see the socket close before the streaming thread has made its last store, so
    // the flag is polled for up to 30 seconds instead of being read once.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (live->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(live->load());
}

}  // namespace
}  // namespace qv
