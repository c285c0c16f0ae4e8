/*
 * Checks how the tap, its live flag and the bounded channel behind it act together, without a
 * server or a second thread. A new tap is not live, so a test that wants blocks to pass sets the
 * flag first.
 */
#include "stream/stream_tap.h"

#include <gtest/gtest.h>

#include <array>

namespace qv {
namespace {

TEST(StreamTap, OffersNothingWhileNotLive) {
    auto parts = make_stream_tap();
    std::array<float, 1024> block{};
    EXPECT_FALSE(offer_block(parts.tap, block));
    EXPECT_EQ(parts.receiver.try_recv().error(), RecvError::Empty);
}

TEST(StreamTap, FullChannelClearsLiveAndDropsTheBlock) {
    auto parts = make_stream_tap();
    parts.tap.live->store(true);
    std::array<float, 1024> block{};
    for (std::size_t i = 0; i < kChunkChannelCapacity; ++i) {
        block[0] = static_cast<float>(i);
        EXPECT_TRUE(offer_block(parts.tap, block));
    }
    // The loop filled the channel exactly, so this offer finds no room, and the failure itself
    // clears live.
    EXPECT_FALSE(offer_block(parts.tap, block));
    EXPECT_FALSE(parts.tap.live->load());
    // Once cleared nothing more is offered, even with room again.
    ASSERT_TRUE(parts.receiver.try_recv().has_value());
    EXPECT_FALSE(offer_block(parts.tap, block));
    // One chunk was taken out and the refused offer added none.
    EXPECT_EQ(parts.receiver.pending(), kChunkChannelCapacity - 1);
}

TEST(StreamTap, ChannelClosesOnlyWhenBothSendersAreReleased) {
    auto parts = make_stream_tap();
    { StreamTap removed = std::move(parts.tap); }
    // connection_sender still holds the channel open, so the receiver sees Empty, not
    // Disconnected.
    EXPECT_EQ(parts.receiver.try_recv().error(), RecvError::Empty);
    { auto gone = std::move(parts.connection_sender); }
    EXPECT_EQ(parts.receiver.try_recv().error(), RecvError::Disconnected);
}

TEST(StreamTap, ClosedChannelClearsLive) {
    auto parts = make_stream_tap();
    parts.tap.live->store(true);
    { auto gone = std::move(parts.receiver); }
    std::array<float, 4> block{};
    EXPECT_FALSE(offer_block(parts.tap, block));
    EXPECT_FALSE(parts.tap.live->load());
}

}  // namespace
}  // namespace qv
