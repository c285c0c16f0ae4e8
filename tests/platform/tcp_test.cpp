#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/tcp_test_support.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using qv::testing::LoopbackListener;

TcpStream connect_to(const LoopbackListener& listener) {
    auto s = connect_first({listener.address()}, 1s);
    if (!s) throw std::runtime_error("loopback connect failed");
    return std::move(*s);
}

TEST(Tcp, ConnectTriesAddressesInOrderAndSkipsOneThatHangs) {
    LoopbackListener hanging(0);
    hanging.fill_queue();
    LoopbackListener good;
    const auto start = std::chrono::steady_clock::now();
    auto s = connect_first({hanging.address(), good.address()}, 300ms);
    ASSERT_TRUE(s.has_value());
    // The hanging address was given its whole time-out before the next was tried.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    int peer = good.accept_one(1000);
    EXPECT_GE(peer, 0);
    ::close(peer);
}

TEST(Tcp, ConnectFailsWhenNoAddressConnects) {
    LoopbackListener hanging(0);
    hanging.fill_queue();
    EXPECT_FALSE(connect_first({}, 300ms).has_value());
    EXPECT_FALSE(connect_first({*literal_address("127.0.0.1", qv::testing::refusing_port())}, 300ms).has_value());
    EXPECT_FALSE(connect_first({hanging.address()}, 300ms).has_value());
}

TEST(Tcp, ReadTimeOutIsAnError) {
    LoopbackListener listener;
    auto s = connect_to(listener);
    int peer = listener.accept_one();
    ASSERT_TRUE(s.set_read_timeout(200ms).has_value());
    std::byte b{};
    auto r = s.read_some(std::span(&b, 1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EAGAIN);
    EXPECT_EQ(r.error().text, "Resource temporarily unavailable");
    EXPECT_TRUE(r.error().timed_out);
    ::close(peer);
    // A closed peer reads as 0 bytes.
    auto eof = s.read_some(std::span(&b, 1));
    ASSERT_TRUE(eof.has_value());
    EXPECT_EQ(*eof, 0u);
}

// A deadline bounds a series of reads: a peer that sends a byte now and then, each well inside
// the read time-out, cannot stretch the series past it.
TEST(Tcp, ADeadlineEndsReadsThatEachCameInTime) {
    LoopbackListener listener;
    auto s = connect_to(listener);
    int peer = listener.accept_one();
    ASSERT_TRUE(s.set_read_timeout(1000ms).has_value());
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        while (dripping) {
            (void)::send(peer, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 500ms;
    std::size_t bytes = 0;
    std::expected<std::size_t, IoError> r;
    // 30 s stands for "never": without the deadline the drip goes on that long.
    while (r && std::chrono::steady_clock::now() - start < 30s) {
        std::byte b{};
        r = s.read_some(std::span(&b, 1), deadline);
        if (r) bytes += *r;
    }
    dripping = false;
    dripper.join();
    ASSERT_FALSE(r.has_value()) << "the drip held the reads for 30 s";
    EXPECT_EQ(r.error().code, EAGAIN);
    EXPECT_TRUE(r.error().timed_out);
    EXPECT_GE(bytes, 1u);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    ::close(peer);
}

TEST(Tcp, AReadWithADeadlineKeepsTheReadTimeOutAndTakesBytesAlreadyThere) {
    LoopbackListener listener;
    auto s = connect_to(listener);
    int peer = listener.accept_one();
    std::byte buf[8]{};
    const auto far = std::chrono::steady_clock::now() + 60s;
    const auto past = std::chrono::steady_clock::now() - 1s;

    // A deadline far off: the read time-out still ends a wait for a silent peer.
    ASSERT_TRUE(s.set_read_timeout(200ms).has_value());
    auto silent = s.read_some(buf, far);
    ASSERT_FALSE(silent.has_value());
    EXPECT_TRUE(silent.error().timed_out);

    // A deadline passed: bytes already there are taken, and then there is no wait at all, not
    // even the read time-out's (a long one here, which the test would notice as a hang).
    ASSERT_TRUE(s.set_read_timeout(60s).has_value());
    ASSERT_EQ(::send(peer, "abc", 3, MSG_NOSIGNAL), 3);
    pollfd arrived{static_cast<int>(s.native_handle()), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 10000), 1);
    auto there = s.read_some(buf, past);
    ASSERT_TRUE(there.has_value()) << there.error().text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), *there), "abc");
    const auto before = std::chrono::steady_clock::now();
    auto late = s.read_some(buf, past);
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(late.error().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);

    // A closed peer still reads as 0 bytes.
    ::close(peer);
    auto eof = s.read_some(buf, far);
    ASSERT_TRUE(eof.has_value());
    EXPECT_EQ(*eof, 0u);
}

TEST(Tcp, WriteTimeOutEndsTheWriteWhenThePeerStopsReading) {
    LoopbackListener listener(16, 4096);
    auto s = connect_to(listener);
    int peer = listener.accept_one();
    ASSERT_TRUE(s.set_write_timeout(300ms).has_value());
    const std::string block(1 << 20, 'x');
    std::expected<void, IoError> w;
    for (int i = 0; i < 64 && w.has_value(); ++i) w = s.write_all(block);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().code, EAGAIN);
    EXPECT_TRUE(w.error().timed_out);
    ::close(peer);
}

// A peer that stops reading: with its send buffer fixed the socket takes a small multiple of it
// before a write waits, where the buffer left to the kernel takes megabytes.
TEST(Tcp, SendBufferBoundsWhatThePeerMayLeaveUnread) {
    LoopbackListener listener(16, 4096);
    auto s = connect_to(listener);
    int peer = listener.accept_one();
    ASSERT_TRUE(s.set_send_buffer(24000).has_value());
    ASSERT_TRUE(s.set_write_timeout(300ms).has_value());
    const std::string frame(627, 'x');  // one MP3 frame at 192 kbit/s
    std::size_t taken = 0;
    std::expected<void, IoError> w;
    while (w.has_value() && taken < (8u << 20)) {
        w = s.write_all(frame);
        if (w) taken += frame.size();
    }
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().code, EAGAIN);
    EXPECT_GT(taken, 24000u);
    EXPECT_LT(taken, 4u * 24000u) << "a 24,000-byte send buffer took " << taken << " bytes";
    ::close(peer);
}

// A peer that takes a few bytes now and then, each time before the kernel's time-out runs out:
// the write time-out still ends the write, counted from its start.
TEST(Tcp, WriteTimeOutBoundsTheWholeWrite) {
    LoopbackListener listener(16, 4096);
    auto s = connect_to(listener);
    int peer = listener.accept_one();
    ASSERT_TRUE(s.set_send_buffer(4096).has_value());
    ASSERT_TRUE(s.set_write_timeout(1000ms).has_value());
    std::atomic<bool> trickle{true};
    std::thread reader([&] {
        char buf[200];
        while (trickle) {
            std::this_thread::sleep_for(300ms);
            (void)::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto w = s.write_all(std::string(1 << 20, 'x'));
    const auto took = std::chrono::steady_clock::now() - start;
    trickle = false;
    reader.join();
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().code, EAGAIN);
    EXPECT_TRUE(w.error().timed_out);
    EXPECT_LT(took, 10s) << "the trickle held the write for " << std::chrono::duration<double>(took).count() << " s";
    // The full time-out is back for the next write.
    auto again = s.write_all(std::string(1 << 20, 'x'));
    EXPECT_FALSE(again.has_value());
    ::close(peer);
}

TEST(Tcp, WritingToAClosedPeerIsAnErrorNotASignal) {
    LoopbackListener listener;
    auto s = connect_to(listener);
    ::close(listener.accept_one());
    std::expected<void, IoError> w;
    for (int i = 0; i < 100 && w.has_value(); ++i) {
        w = s.write_all(std::string(4096, 'x'));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(w.has_value());
    EXPECT_TRUE(w.error().code == EPIPE || w.error().code == ECONNRESET) << w.error().text;
    EXPECT_FALSE(w.error().timed_out);
}

TEST(Tcp, LiteralAddressesAndTheSystemResolver) {
    EXPECT_TRUE(literal_address("127.0.0.1", 80).has_value());
    EXPECT_TRUE(literal_address("::1", 80).has_value());
    EXPECT_FALSE(literal_address("localhost", 80).has_value());
    // A literal needs no name service.
    auto r = system_resolve("127.0.0.1", 8000);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->empty());
    EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(r->front().storage).sin_port, htons(8000));
}

}  // namespace
}  // namespace qv::platform
