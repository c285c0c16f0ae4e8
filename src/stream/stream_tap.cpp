/*
 * Passes audio blocks from a producer to a consumer through a bounded channel, with chunks
 * recycled through a locked pool. Blocks are taken only while the shared live flag is set, and a
 * block that cannot be queued clears it.
 */
#include "stream/stream_tap.h"

#include <optional>

namespace qv {

StreamTapParts make_stream_tap() {
    auto [tx, rx] = bounded_channel<AudioChunk>(kChunkChannelCapacity);
    BoundedSender<AudioChunk> second = tx;
    auto live = std::make_shared<std::atomic<bool>>(false);
    auto pool = std::make_shared<ChunkPool>();
    pool->spare.reserve(kChunkPoolSize);
    // Reserved for 1,024 samples, so copying in a block of that size or less needs no allocation.
    for (std::size_t i = 0; i < kChunkPoolSize; ++i) pool->spare.emplace_back().reserve(kTapBlockSamples);
    return StreamTapParts{StreamTap{std::move(tx), std::move(live), std::move(pool)}, std::move(second), std::move(rx)};
}

bool offer_block(const StreamTap& tap, std::span<const float> block, TapWake wake) {
    if (!tap.live || !tap.live->load(std::memory_order_relaxed)) return false;
    std::optional<AudioChunk> chunk;
    if (tap.pool) {
        std::lock_guard lock(tap.pool->mutex);
        if (!tap.pool->spare.empty()) {
            chunk.emplace(std::move(tap.pool->spare.back()));
            tap.pool->spare.pop_back();
        }
    }
    if (chunk) {
        chunk->assign(block.begin(), block.end());
        // The number of waiting chunks that triggers a wake: 1 for Now, 16 for Batched, 0 for no
        // wake.
        const std::size_t wake_at = wake == TapWake::Now ? 1 : wake == TapWake::Batched ? kChunksPerWake : 0;
        if (tap.chunks.try_send(std::move(*chunk), wake_at)) return true;
    }
    tap.live->store(false, std::memory_order_relaxed);
    return false;
}

void return_chunk(ChunkPool& pool, AudioChunk chunk) {
    std::lock_guard lock(pool.mutex);
    // Never beyond what was reserved, so the audio thread's pop never meets a reallocated list.
    if (pool.spare.size() < kChunkPoolSize) pool.spare.push_back(std::move(chunk));
}

}  // namespace qv
