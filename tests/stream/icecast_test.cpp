// Streaming against a real Icecast 2 on 127.0.0.1; each test runs its own server.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "stream/metadata_update.h"
#include "stream/stream_control.h"
#include "stream/stream_connection.h"
#include "support/fake_server.h"
#include "support/icecast_server.h"
#include "support/tone.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::IcecastServer;

const std::string kPassword = "Qv-src-7f3k";

// One stream through the real CONNECT parts: the connection the user interface keeps, the tap
// the engine would get, and the streaming thread (joinable here so a test can wait for it).
class LiveStream {
public:
    explicit LiveStream(const StreamSettings& settings) : settings_(settings) {
        auto parts = make_stream_parts(settings);
        live_ = parts.context.live;
        connection_.emplace(std::move(parts.connection));
        tap_.emplace(std::move(parts.tap));
        thread_ = std::thread(stream_source_thread, std::move(parts.context));
    }
    ~LiveStream() {
        stop_feeding();
        disconnect();
        if (thread_.joinable()) thread_.join();
    }

    std::optional<StreamStatus> next_status(std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (pending_.empty() && connection_) {
                for (auto& s : connection_->drain_status()) {
                    seen_.push_back(s.text);
                    pending_.push_back(std::move(s));
                }
            }
            if (!pending_.empty()) {
                StreamStatus s = pending_.front();
                pending_.erase(pending_.begin());
                return s;
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // Feeds a tone through the tap somewhat faster than real time (a block of 11.6 ms every
    // 8 ms), or with `flat_out` as fast as the stream takes it. Unlike the renderer, the producer
    // waits for a free slot instead of giving up, so a busy machine cannot end the stream with
    // the delay message; that message has a test of its own.
    // With `real_time` the blocks keep to the clock, one every 11.6 ms, as the renderer's do.
    void feed(double hz, bool flat_out = false, bool real_time = false) {
        feeding_ = true;
        feeder_ = std::thread([this, hz, flat_out, real_time, tap = *tap_] {
            testing::ToneBlocks tone(hz);
            auto due = std::chrono::steady_clock::now();
            while (feeding_) {
                const std::vector<float>& block = tone.next();
                for (;;) {
                    auto sent = tap.chunks.try_send(AudioChunk(block));
                    if (sent) break;
                    if (sent.error() == TrySendError::Disconnected || !feeding_) return;
                    std::this_thread::sleep_for(1ms);
                }
                if (real_time) {
                    due += std::chrono::microseconds(11610);
                    std::this_thread::sleep_until(due);
                } else if (!flat_out) {
                    std::this_thread::sleep_for(8ms);
                }
            }
        });
    }
    void stop_feeding() {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }

    // What DISCONNECT does: the engine lets go of the tap, then the connection is ended.
    void disconnect() {
        tap_.reset();
        connection_.reset();
    }
    bool join_within(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (live_->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (live_->load()) {
            thread_.detach();  // still running: the test fails instead of hanging on it
            return false;
        }
        thread_.join();  // `live` is the thread's very last store
        return true;
    }

    // A title update exactly as the user interface starts one, run to its end.
    void send_title(const std::string& title) {
        auto update = make_metadata_update(*connection_, settings_, title);
        ASSERT_TRUE(update.has_value());
        std::thread([u = std::move(*update)]() mutable { metadata_update_thread(std::move(u)); }).join();
    }

    StreamTap& tap() { return *tap_; }
    // Every status text seen so far.
    const std::vector<std::string>& texts() const { return seen_; }

private:
    StreamSettings settings_;
    SharedFlag live_;
    std::optional<StreamConnection> connection_;
    std::optional<StreamTap> tap_;
    std::vector<StreamStatus> pending_;
    std::vector<std::string> seen_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
    std::thread thread_;
};

class Icecast : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IcecastServer::installed()) {
            if (std::getenv("CI")) FAIL() << "icecast2 is not installed";
            GTEST_SKIP() << "icecast2 is not installed";
        }
        server_ = std::make_unique<IcecastServer>(kPassword);
        ASSERT_TRUE(server_->running()) << "icecast did not start; see " << server_->dir() << "/icecast.log";
    }
    void TearDown() override {
        for (const auto& t : texts_) EXPECT_EQ(t.find(kPassword), std::string::npos) << "a status text holds the password";
        server_.reset();
    }

    StreamSettings settings(const std::string& mount) const {
        StreamSettings s;
        s.server = "127.0.0.1";
        s.port = server_->port();
        s.mount = mount;
        s.password = kPassword;
        return s;
    }
    // Keeps a stream's status texts for the password check.
    void remember(const LiveStream& stream) { texts_.insert(texts_.end(), stream.texts().begin(), stream.texts().end()); }

    // The stats appear and go asynchronously, and slowly on a busy machine.
    static constexpr auto kStatsWait = 30s;

    bool wait_for_field(const std::string& mount, const std::string& field, const std::string& value) {
        for (auto deadline = std::chrono::steady_clock::now() + kStatsWait; std::chrono::steady_clock::now() < deadline;) {
            if (server_->source_field(mount, field) == value) return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "/" << mount << " " << field << " is " << server_->source_field(mount, field).value_or("(none)");
        return false;
    }
    // True once the server no longer lists a source on `mount`.
    bool wait_until_gone(const std::string& mount) {
        for (auto deadline = std::chrono::steady_clock::now() + kStatsWait; std::chrono::steady_clock::now() < deadline;) {
            if (!server_->source_field(mount, "listenurl").has_value()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static bool wait_until_false(const SharedFlag& flag) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s; flag->load() && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        return !flag->load();
    }

    std::unique_ptr<IcecastServer> server_;
    std::vector<std::string> texts_;
};

TEST_F(Icecast, SourceStreamsTheToneWithStationNameAndTitle) {
    StreamSettings s = settings("/live-a");
    s.station_name = "テスト放送局";
    s.genre = "Dance";
    s.website = "http://example.org/";
    LiveStream stream(s);
    ASSERT_EQ(stream.next_status(), StreamStatus::connected());
    stream.feed(1000);

    EXPECT_TRUE(wait_for_field("live-a", "server_name", "テスト放送局"));
    EXPECT_TRUE(wait_for_field("live-a", "audio_info", "bitrate=192;samplerate=44100;channels=2"));
    const std::string title = "アーティスト - 曲名 & Co/1";
    stream.send_title(title);
    EXPECT_TRUE(wait_for_field("live-a", "title", title));

    const std::string heard = testing::listen_to(server_->port(), "live-a", 2.5);
    auto format = testing::find_mp3_format(heard);
    ASSERT_TRUE(format.has_value()) << heard.size() << " bytes heard";
    EXPECT_EQ(format->bitrate_index, 11);      // 192 kbit/s
    EXPECT_EQ(format->sample_rate_index, 0);   // 44,100 Hz
    EXPECT_EQ(format->mode, 1);                // joint stereo
    auto samples = testing::decode_mp3(heard, 44100, server_->dir());
    EXPECT_NEAR(testing::tone_frequency(samples, 44100), 1000.0, 10.0);
    EXPECT_FALSE(stream.next_status(0ms).has_value()) << "the stream ended early";

    stream.stop_feeding();
    stream.disconnect();
    EXPECT_TRUE(stream.join_within(30s));
    remember(stream);
}

TEST_F(Icecast, ShoutcastSourcePortStreamsMonoAt48kWithTitle) {
    StreamSettings s = settings("unused by this protocol");
    s.server_type = "SHOUTcast 1";
    s.station_name = "SCテスト";
    s.bitrate = 128;
    s.sample_rate = 48000;
    s.stereo = false;
    LiveStream stream(s);
    ASSERT_EQ(stream.next_status(), StreamStatus::connected());
    stream.feed(440);

    EXPECT_TRUE(wait_for_field("sc", "server_name", "SCテスト"));
    const std::string title = "SCアーティスト - タイトル";
    stream.send_title(title);
    EXPECT_TRUE(wait_for_field("sc", "title", title));
    EXPECT_FALSE(stream.next_status(0ms).has_value()) << "no warning expected";

    const std::string heard = testing::listen_to(server_->port(), "sc", 2.5);
    auto format = testing::find_mp3_format(heard);
    ASSERT_TRUE(format.has_value()) << heard.size() << " bytes heard";
    EXPECT_EQ(format->bitrate_index, 9);       // 128 kbit/s
    EXPECT_EQ(format->sample_rate_index, 1);   // 48,000 Hz
    EXPECT_EQ(format->mode, 3);                // mono
    auto samples = testing::decode_mp3(heard, 48000, server_->dir());
    EXPECT_NEAR(testing::tone_frequency(samples, 48000), 440.0, 5.0);
    EXPECT_FALSE(stream.next_status(0ms).has_value()) << "the stream ended early";
    remember(stream);
}

TEST_F(Icecast, RefusedLogins) {
    {
        StreamSettings s = settings("/pw");
        s.password = "not-the-password";
        LiveStream stream(s);
        EXPECT_EQ(stream.next_status(), StreamStatus::error("Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required"));
        remember(stream);
    }
    LiveStream first(settings("/taken"));
    ASSERT_EQ(first.next_status(), StreamStatus::connected());
    LiveStream second(settings("/taken"));
    EXPECT_EQ(second.next_status(), StreamStatus::error("Icecast接続が拒否されました: HTTP/1.0 403 Forbidden"));
    remember(first);
    remember(second);
}

TEST_F(Icecast, ServerKilledMidStreamEndsTheStream) {
    LiveStream stream(settings("/killed"));
    ASSERT_EQ(stream.next_status(), StreamStatus::connected());
    stream.feed(1000);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(server_->pid(), SIGKILL), 0);
    EXPECT_EQ(stream.next_status(30s), StreamStatus::error("配信接続が切れました"));
    stream.stop_feeding();
    remember(stream);
}

TEST_F(Icecast, ServerThatStopsReadingEndsTheStreamByWriteTimeOut) {
    StreamSettings s = settings("/frozen");
    s.bitrate = 320;
    LiveStream stream(s);
    ASSERT_EQ(stream.next_status(), StreamStatus::connected());
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    stream.feed(1000, true);
    auto status = stream.next_status(120s);
    ::kill(server_->pid(), SIGCONT);
    EXPECT_EQ(status, StreamStatus::error("配信接続が切れました"));
    stream.stop_feeding();
    remember(stream);
}

// An Icecast frozen for 30 s while the stream runs at the renderer's pace: the stream ends with
// its message before the server thaws, and once it has, CONNECT works again. Takes about 40 s:
// it runs only with QV_LONG_TESTS set (the ctest label "long", registered by long_tests.cmake).
TEST_F(Icecast, LongFrozenServerEndsTheStreamAndConnectWorksAfterItThaws) {
    if (!std::getenv("QV_LONG_TESTS")) GTEST_SKIP() << "a long test (QV_LONG_TESTS)";
    const StreamSettings s = settings("/frozen30");
    auto stream = std::make_unique<LiveStream>(s);
    ASSERT_EQ(stream->next_status(), StreamStatus::connected());
    stream->feed(1000, false, true);
    std::this_thread::sleep_for(3s);  // the server reads for a while first
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    auto status = stream->next_status(30s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    std::this_thread::sleep_until(stopped + 30s);
    ASSERT_EQ(::kill(server_->pid(), SIGCONT), 0);
    EXPECT_EQ(status, StreamStatus::error("配信接続が切れました")) << "after " << seconds << " s";
    std::printf("the stream ended %.1f s after the server froze\n", seconds);
    stream->stop_feeding();
    remember(*stream);
    stream.reset();

    // The thawed server drops the old source once it has read to its end; then CONNECT works.
    ASSERT_TRUE(wait_until_gone("frozen30"));
    LiveStream again(s);
    ASSERT_EQ(again.next_status(), StreamStatus::connected());
    again.feed(1000, false, true);
    EXPECT_TRUE(wait_for_field("frozen30", "server_name", "Quorvane"));
    const std::string heard = testing::listen_to(server_->port(), "frozen30", 2.0);
    EXPECT_TRUE(testing::find_mp3_format(heard).has_value()) << heard.size() << " bytes heard";
    EXPECT_FALSE(again.next_status(0ms).has_value()) << "the new stream ended early";
    again.stop_feeding();
    remember(again);
}

TEST_F(Icecast, ChannelThatFillsEndsTheStreamWithTheDelayMessage) {
    LiveStream stream(settings("/slow"));
    ASSERT_EQ(stream.next_status(), StreamStatus::connected());
    testing::ToneBlocks tone(1000);
    while (offer_block(stream.tap(), tone.next())) {
    }
    EXPECT_EQ(stream.next_status(), StreamStatus::error("配信が遅延しました。回線を確認して再接続してください"));
    remember(stream);
}

TEST_F(Icecast, ConnectStartsADetachedStreamThatDisconnectEnds) {
    auto start = start_stream(settings("/detached"));
    const SharedFlag live = start.tap.live;  // the detached thread's last store clears it
    std::optional<StreamStatus> status;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; !status && std::chrono::steady_clock::now() < deadline;) {
        auto all = start.connection.drain_status();
        if (!all.empty()) status = all.front();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(status, StreamStatus::connected());
    testing::ToneBlocks tone(1000);
    for (int i = 0; i < 100; ++i) {
        (void)offer_block(start.tap, tone.next());
        std::this_thread::sleep_for(8ms);
    }
    EXPECT_TRUE(wait_for_field("detached", "server_name", "Quorvane"));
    // DISCONNECT: the engine releases the tap, the connection is ended; nobody waits for the
    // thread, which flushes and closes by itself.
    { StreamTap released = std::move(start.tap); }
    { StreamConnection ended = std::move(start.connection); }
    EXPECT_TRUE(wait_until_gone("detached"));
    EXPECT_TRUE(wait_until_false(live));  // the thread has finished before the process may end
}

TEST_F(Icecast, ConnectButtonFlowShowsTheTextsAndSendsTheTitle) {
    std::optional<StreamConnection> connection;
    std::string stream_status = "未接続", status_message;
    bool connected = false;
    StreamSettings active = settings("/button");
    const std::optional<std::string> password_unreadable;
    StreamFields fields{connection, stream_status, connected, status_message, active, password_unreadable};
    std::optional<StreamTap> engine_tap;  // what the engine holds
    SetStreamTap set_tap = [&](std::optional<StreamTap> tap) { engine_tap = std::move(tap); };
    const std::string title = "アーティスト - 曲名";
    auto on_connected = [&] { spawn_title_update(fields, std::pair<std::string, std::string>{"アーティスト", "曲名"}); };

    connect_stream(fields, set_tap);
    EXPECT_EQ(stream_status, "接続中…");
    ASSERT_TRUE(engine_tap.has_value());
    const SharedFlag live = engine_tap->live;  // the detached thread's last store clears it
    testing::ToneBlocks tone(1000);
    for (auto deadline = std::chrono::steady_clock::now() + 30s; !connected && std::chrono::steady_clock::now() < deadline;) {
        handle_stream_status(fields, set_tap, on_connected);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(connected) << stream_status;
    EXPECT_EQ(stream_status, "接続済み / MP3配信中");
    for (int i = 0; i < 300; ++i) {  // about 3.5 s of audio
        (void)offer_block(*engine_tap, tone.next());
        std::this_thread::sleep_for(8ms);
        handle_stream_status(fields, set_tap, on_connected);
    }
    EXPECT_TRUE(wait_for_field("button", "title", title));
    EXPECT_EQ(status_message, "");
    texts_.push_back(stream_status);

    disconnect_stream(fields, set_tap);
    EXPECT_EQ(stream_status, "未接続");
    EXPECT_FALSE(engine_tap.has_value());
    EXPECT_TRUE(wait_until_gone("button"));
    EXPECT_TRUE(wait_until_false(live));  // the thread has finished before the process may end
}

}  // namespace
}  // namespace qv
