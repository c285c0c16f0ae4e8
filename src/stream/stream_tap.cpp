#include "stream/stream_tap.h"

namespace qv {

StreamTapParts make_stream_tap() {
    auto [tx, rx] = bounded_channel<AudioChunk>(kChunkChannelCapacity);
    BoundedSender<AudioChunk> second = tx;
    auto live = std::make_shared<std::atomic<bool>>(false);
    return StreamTapParts{StreamTap{std::move(tx), std::move(live)}, std::move(second), std::move(rx)};
}

bool offer_block(const StreamTap& tap, std::span<const float> block) {
    if (!tap.live || !tap.live->load(std::memory_order_relaxed)) return false;
    if (tap.chunks.try_send(AudioChunk(block.begin(), block.end()))) return true;
    tap.live->store(false, std::memory_order_relaxed);
    return false;
}

}  // namespace qv
