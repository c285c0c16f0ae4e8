#include "stream/stream_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "stream/source_protocol.h"
#include "support/fake_server.h"
#include "support/tone.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeServer;
using testing::local_settings;

TEST(StreamThread, DownmixAveragesPairsAndDropsAnOddSample) {
    EXPECT_EQ(downmix_to_mono(std::vector<float>{}), std::vector<float>{});
    EXPECT_EQ(downmix_to_mono(std::vector<float>{0.5f}), std::vector<float>{});
    EXPECT_EQ(downmix_to_mono(std::vector<float>{1.0f, 0.0f, -0.5f, -0.25f, 0.75f}),
              (std::vector<float>{0.5f, -0.375f}));
    EXPECT_EQ(downmix_to_mono(std::vector<float>(1024, 0.25f)).size(), 512u);
}

TEST(StreamThread, ErrorNames) {
    const std::pair<int, std::string> setup[] = {
        {-1, "Generic"}, {-10, "NoMem"}, {-11, "BadBRate"}, {-12, "BadSampleFreq"}, {-13, "InternalError"}, {-5, "Other(-5)"}};
    for (const auto& [code, name] : setup) EXPECT_EQ(encoder_setup_error_name(code), name);
    const std::pair<int, std::string> encode[] = {
        {-1, "BufferTooSmall"}, {-2, "NoMem"}, {-3, "InvalidState"}, {-4, "PsychoAcoustic"}, {-7, "Other(-7)"}};
    for (const auto& [code, name] : encode) EXPECT_EQ(encode_error_name(code), name);
}

TEST(StreamThread, OutputBufferCoversLamesWorstCase) {
    EXPECT_EQ(mp3_buffer_size(512), 16384u);
    EXPECT_EQ(mp3_buffer_size(100000), 100000u + 25000u + 7200u);
    EXPECT_EQ(mp3_buffer_size(7), 16384u);
}

// One streaming thread run on a joinable thread, with the test holding the other ends.
class StreamRun {
public:
    // `stopped_first`: DISCONNECT came before the thread even started. `password_read`: the
    // stored password the thread waits for.
    explicit StreamRun(const StreamSettings& settings, bool stopped_first = false,
                       std::shared_ptr<const StoredPasswordRead> password_read = nullptr) {
        stop_->store(stopped_first);
        auto tap_parts = make_stream_tap();
        auto [status_tx, status_rx] = channel<StreamStatus>();
        status_rx_.emplace(std::move(status_rx));
        live_ = tap_parts.tap.live;
        tap_.emplace(std::move(tap_parts.tap));
        connection_sender_.emplace(std::move(tap_parts.connection_sender));
        thread_ = std::thread(stream_source_thread,
                              StreamThreadContext{std::move(status_tx), std::move(tap_parts.receiver), tap_->pool, settings,
                                                  stop_, live_, std::move(password_read)});
    }
    ~StreamRun() {
        stop_->store(true);
        if (thread_.joinable()) thread_.join();
    }

    // The next status within `timeout`, waited for on the status channel itself.
    std::optional<StreamStatus> next_status(std::chrono::milliseconds timeout = 15s) {
        auto s = timeout.count() > 0 ? status_rx_->recv_timeout(timeout) : status_rx_->try_recv();
        if (!s) return std::nullopt;
        return std::move(*s);
    }

    // Sends `count` tone blocks as a producer that waits for room in the chunk channel (the
    // renderer gives up instead), so the outcome never depends on how fast this machine is.
    // Stops early when the stream ends and returns the status it ended with.
    std::optional<StreamStatus> feed(testing::ToneBlocks& tone, int count) {
        for (int i = 0; i < count; ++i) {
            const std::vector<float>& block = tone.next();
            for (;;) {
                auto sent = tap_->chunks.try_send(AudioChunk(block));
                if (sent) break;
                if (sent.error() == TrySendError::Disconnected) return next_status();
                // Full: wait a moment for room, or for the status that ended the stream.
                if (auto s = next_status(1ms)) return s;
            }
        }
        return std::nullopt;
    }

    StreamTap& tap() { return *tap_; }
    bool live() const { return live_->load(); }
    void request_stop() { stop_->store(true); }
    // Releases both senders of the chunk channel (engine's tap and connection's end).
    void close_chunks() {
        tap_.reset();
        connection_sender_.reset();
    }
    void join() { thread_.join(); }

private:
    std::optional<Receiver<StreamStatus>> status_rx_;
    std::optional<StreamTap> tap_;
    std::optional<BoundedSender<AudioChunk>> connection_sender_;
    SharedFlag stop_ = std::make_shared<std::atomic<bool>>(false);
    SharedFlag live_;
    std::thread thread_;
};

TEST(StreamThread, EncoderSetUpFailsBeforeAnyConnection) {
    struct Case {
        std::function<void(StreamSettings&)> change;
        std::string message;
    };
    const Case cases[] = {
        {[](auto& s) { s.bitrate = 224; }, "非対応ビットレート"},
        {[](auto& s) { s.bitrate = 0; }, "非対応ビットレート"},
        {[](auto& s) { s.sample_rate = 12345; }, "Generic"},  // refused by the set-up call itself
        {[](auto&) {}, "サーバーに接続できません（ホスト・ポートを確認）"},
    };
    for (const auto& c : cases) {
        StreamSettings s = local_settings(testing::refusing_port());
        c.change(s);
        StreamRun run(s);
        auto status = run.next_status();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, StreamStatus::error(c.message));
        run.join();
        EXPECT_FALSE(run.live());
    }
}

bool has_mp3_frame(const std::string& bytes, int bitrate_index) {
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && b1 == 0xFB && (b2 >> 4) == bitrate_index) return true;
    }
    return false;
}

TEST(StreamThread, StreamsAfterLoginAndStopsWhenTheChannelCloses) {
    std::string received;
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        received = c.read_to_end(20s);
    });
    StreamRun run(local_settings(server.port()));
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    EXPECT_TRUE(run.live());
    testing::ToneBlocks tone(1000);
    ASSERT_EQ(run.feed(tone, 200), std::nullopt);
    run.close_chunks();
    EXPECT_EQ(run.next_status(), StreamStatus::stopped());
    run.join();
    EXPECT_FALSE(run.live());
    server.wait();
    // 200 blocks of 512 frames at 192 kbit/s: about 2.3 s of audio, 55 kB.
    EXPECT_GT(received.size(), 40000u);
    EXPECT_TRUE(has_mp3_frame(received, 11));
}

TEST(StreamThread, StopRequestFlushesClosesAndReportsStopped) {
    std::string received;
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        received = c.read_to_end(20s);
    });
    StreamSettings s = local_settings(server.port());
    s.stereo = false;
    s.bitrate = 128;
    StreamRun run(s);
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    testing::ToneBlocks tone(440);
    // Once this returns the thread has taken at least 100 blocks: the rest fit in the channel.
    ASSERT_EQ(run.feed(tone, static_cast<int>(kChunkChannelCapacity) + 100), std::nullopt);
    run.request_stop();
    EXPECT_EQ(run.next_status(), StreamStatus::stopped());
    run.join();
    server.wait();
    EXPECT_FALSE(run.live());
    EXPECT_TRUE(has_mp3_frame(received, 9));
}

TEST(StreamThread, DisconnectDuringLoginEndsQuietlyWithoutStreaming) {
    std::promise<StreamRun*> started;
    std::string after_login;
    std::atomic<bool> stopped{false};
    FakeServer server([&, ready = started.get_future().share()](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        // DISCONNECT arrives while the server is still answering.
        ready.get()->request_stop();
        stopped = true;
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        after_login = c.read_to_end(10s);
    });
    StreamRun run(local_settings(server.port()));
    started.set_value(&run);
    auto status = run.next_status();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(status, StreamStatus::stopped());
    run.join();
    server.wait();
    EXPECT_FALSE(run.live());
    EXPECT_EQ(after_login, "");  // closed without a byte of audio
}

// A server that sends its reply's header lines slowly cannot hold a DISCONNECT back: the login
// ends at the next byte it sends, long before its header block would end.
TEST(StreamThread, DisconnectWhileTheServerTricklesHeadersEndsTheLogin) {
    std::promise<StreamRun*> started;
    bool client_closed = false;
    int lines_sent = 0;
    FakeServer server([&, ready = started.get_future().share()](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n");
        c.send("Server: slow\r\n");
        ready.get()->request_stop();
        for (; lines_sent < 30 && !client_closed; ++lines_sent) {
            c.send("X-Slow-" + std::to_string(lines_sent) + ": one line a second\r\n");
            client_closed = c.wait_closed(1s);
        }
    });
    StreamRun run(local_settings(server.port()));
    started.set_value(&run);
    EXPECT_EQ(run.next_status(60s), StreamStatus::stopped());
    run.join();
    server.wait();
    EXPECT_TRUE(client_closed) << "the login waited for all " << lines_sent << " header lines";
    EXPECT_FALSE(run.live());
}

TEST(StreamThread, DisconnectWhileConnectingEndsBeforeTheLogin) {
    std::string received = "(nothing read)";
    FakeServer server([&](FakeConnection& c) { received = c.read_to_end(10s); });
    StreamRun run(local_settings(server.port()), true);
    EXPECT_EQ(run.next_status(), StreamStatus::stopped());
    run.join();
    server.wait();
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(received, "");  // not even the login request
    EXPECT_FALSE(run.live());
}

// With an empty password the store could not give at start-up, the thread asks for it again and
// logs in only once the answer is there: with the password found, else with the empty one.
TEST(StreamThread, LogsInOnceTheStoredPasswordIsAnswered) {
    using Result = StoredPasswordRead::Result;
    const platform::CredentialError locked{platform::CredentialError::Kind::Unavailable, platform::kKeyringLocked};
    struct Case {
        std::string what;
        Result answer;
        std::string user_and_password;
    };
    const Case cases[] = {
        {"found", Result{"from-store"}, "source:from-store"},
        {"nothing stored", Result{std::nullopt}, "source:"},
        {"still locked", Result{std::unexpected(locked)}, "source:"},
    };
    for (const auto& c : cases) {
        std::string login;
        FakeServer server([&](FakeConnection& conn) {
            login = conn.read_until("\r\n\r\n");
            conn.send("HTTP/1.0 401 Authentication Required\r\n\r\n");
        });
        auto read = std::make_shared<StoredPasswordRead>();
        StreamRun run(local_settings(server.port(), ""), false, read);
        EXPECT_EQ(run.next_status(300ms), std::nullopt) << c.what;
        EXPECT_EQ(server.accepted(), 0) << c.what << ": connected before the store answered";
        read->answer(c.answer);
        auto status = run.next_status();
        ASSERT_TRUE(status.has_value()) << c.what;
        EXPECT_EQ(status->kind, StreamStatus::Kind::Error) << c.what;
        run.join();
        server.wait();
        EXPECT_NE(login.find("Authorization: Basic " + base64_encode(c.user_and_password) + "\r\n"), std::string::npos)
            << c.what << "\n" << login;
    }
}

// DISCONNECT while the store is still being asked ends the thread at once, without the answer;
// an answer that comes afterwards connects nothing.
TEST(StreamThread, DisconnectWhileTheStoredPasswordIsAskedForEndsAtOnce) {
    testing::LoopbackListener server;
    auto read = std::make_shared<StoredPasswordRead>();
    auto parts = make_stream_parts(local_settings(server.port(), ""), read);
    auto thread = std::async(std::launch::async, stream_source_thread, std::move(parts.context));
    EXPECT_EQ(thread.wait_for(300ms), std::future_status::timeout) << "did not wait for the password";
    { StreamConnection ended = std::move(parts.connection); }
    EXPECT_EQ(thread.wait_for(30s), std::future_status::ready) << "still waiting for the store";
    read->answer(StoredPasswordRead::Result{"late"});
    EXPECT_EQ(server.accept_one(0), -1) << "connected";
    EXPECT_FALSE(parts.tap.live->load());
}

TEST(StreamThread, ChunkAfterTheRendererFellBehindEndsTheStream) {
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        c.read_to_end(10s);
    });
    StreamRun run(local_settings(server.port()));
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    testing::ToneBlocks tone(1000);
    // Offer without pause until the channel is full and the renderer's contract clears `live`.
    int offered = 0;
    while (offer_block(run.tap(), tone.next())) ++offered;
    EXPECT_GE(offered, 32);
    EXPECT_EQ(run.next_status(), StreamStatus::error("配信が遅延しました。回線を確認して再接続してください"));
    run.join();
}

TEST(StreamThread, WriteTimeOutWhenTheServerStopsReading) {
    std::promise<void> done;
    FakeServer server([&, finished = done.get_future().share()](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        finished.wait_for(150s);  // never reads again; bounded so that a failed test cannot hang
    });
    StreamSettings s = local_settings(server.port());
    s.bitrate = 320;
    StreamRun run(s);
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    // A producer that waits for room (unlike the renderer) so that only the socket can fail.
    testing::ToneBlocks tone(1000);
    std::optional<StreamStatus> status;
    const auto start = std::chrono::steady_clock::now();
    while (!status && std::chrono::steady_clock::now() - start < 120s) {
        auto sent = run.tap().chunks.try_send(AudioChunk(tone.next()));
        if (!sent && sent.error() == TrySendError::Disconnected) break;
        if (!sent) std::this_thread::sleep_for(1ms);
        status = run.next_status(0ms);
    }
    if (!status) status = run.next_status();
    done.set_value();
    EXPECT_EQ(status, StreamStatus::error("配信接続が切れました"));
    run.join();
}

// Feeds tone blocks at the renderer's pace (512 frames every 11.6 ms, kept to the clock) until
// the stream ends; with `wait_for_room` as a producer that never gives up, else as the renderer.
// Returns the status and the seconds it took from the first block.
std::pair<std::optional<StreamStatus>, double> feed_in_real_time(StreamRun& run, bool wait_for_room,
                                                                 std::chrono::seconds limit) {
    testing::ToneBlocks tone(1000);
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(11610);
    auto due = start;
    std::optional<StreamStatus> status;
    while (!status && std::chrono::steady_clock::now() - start < limit) {
        const std::vector<float>& block = tone.next();
        if (wait_for_room) {
            while (!status) {
                auto sent = run.tap().chunks.try_send(AudioChunk(block));
                if (sent || sent.error() == TrySendError::Disconnected) break;
                status = run.next_status(1ms);
            }
        } else {
            (void)offer_block(run.tap(), block);
        }
        due += period;
        if (!status) status = run.next_status(0ms);
        std::this_thread::sleep_until(due);
    }
    if (!status) status = run.next_status(100ms);
    return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// A server that takes the login and then never reads: the socket holds about two seconds of the
// stream, then the write time-out of 3 s ends the stream, within seconds rather than the minutes
// a send buffer left to grow would hold.
TEST(StreamThread, ServerThatStopsReadingEndsTheStreamWithinSeconds) {
    std::promise<void> done;
    FakeServer server([&, finished = done.get_future().share()](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        finished.wait_for(60s);  // never reads again
    });
    StreamRun run(local_settings(server.port()));
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    auto [status, seconds] = feed_in_real_time(run, true, 30s);
    done.set_value();
    EXPECT_EQ(status, StreamStatus::error("配信接続が切れました"));
    // About 2 s in the socket plus the 3 s of the write time-out; 30 s is the generous bound of a
    // busy machine (a send buffer left to grow held over two minutes here).
    EXPECT_LT(seconds, 30.0);
    std::printf("the stream ended %.1f s after the server stopped reading\n", seconds);
    run.join();
}

// The renderer may hand over a burst after the machine held it up, and the streaming thread may
// itself be held up: about 3 s of audio wait in the channel without ending the stream.
TEST(StreamThread, LateStreamingThreadIsForgivenAboutThreeSeconds) {
    std::string received;
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        received = c.read_to_end(30s);
    });
    StreamRun run(local_settings(server.port()));
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    testing::ToneBlocks tone(1000);
    const int burst = static_cast<int>(2.9 * 44100 / 512);
    for (int i = 0; i < burst; ++i) ASSERT_TRUE(offer_block(run.tap(), tone.next())) << "block " << i;
    // The thread catches up and the stream goes on at the renderer's pace.
    auto [status, seconds] = feed_in_real_time(run, false, 2s);
    EXPECT_EQ(status, std::nullopt) << seconds;
    EXPECT_TRUE(run.live());
    run.close_chunks();
    EXPECT_EQ(run.next_status(), StreamStatus::stopped());
    run.join();
    server.wait();
    EXPECT_GT(received.size(), 4.5 * 24000 * 0.9);  // 2.9 s + 2 s at 192 kbit/s, less a little
}

// A network that takes a third of the stream's rate fills the channel in seconds: the stream
// ends with the delay message, as before.
TEST(StreamThread, SlowNetworkStillEndsTheStream) {
    std::atomic<bool> reading{true};
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        // One read of at most 4 kB every half second: 8 kB a second of a 24 kB a second stream.
        while (reading && c.read_once(500ms) > 0) std::this_thread::sleep_for(500ms);
        while (reading) std::this_thread::sleep_for(50ms);
    });
    StreamRun run(local_settings(server.port()));
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    auto [status, seconds] = feed_in_real_time(run, false, 60s);
    reading = false;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, StreamStatus::Kind::Error);
    EXPECT_EQ(status->text, "配信が遅延しました。回線を確認して再接続してください");
    std::printf("a network at a third of the stream's rate ended it after %.1f s\n", seconds);
    run.join();
}

TEST(StreamThread, ClosedConnectionEndsTheStream) {
    FakeServer server([&](FakeConnection& c) {
        c.read_until("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        c.read_until("\xff", 5s);
        c.close();
    });
    StreamRun run(local_settings(server.port()));
    ASSERT_EQ(run.next_status(), StreamStatus::connected());
    testing::ToneBlocks tone(1000);
    EXPECT_EQ(run.feed(tone, 20000), StreamStatus::error("配信接続が切れました"));
    run.join();
}

}  // namespace
}  // namespace qv
