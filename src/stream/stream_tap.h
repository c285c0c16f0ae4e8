#pragma once
// The one path by which the master mix leaves the audio engine for the streaming thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/channel.h"

namespace qv {

// One rendered block of the master mix: interleaved stereo float at 44,100 Hz.
using AudioChunk = std::vector<float>;

// The samples of one rendered block: 512 stereo frames.
inline constexpr std::size_t kTapBlockSamples = 512 * 2;

// About 3 s of audio (259 blocks of 512 frames): a streaming thread that a busy machine leaves
// waiting is forgiven as long as the write time-out forgives a slow network. A network that
// cannot keep up fills it all the same, and the stream then ends with the delay message.
inline constexpr std::size_t kChunkChannelCapacity = (3 * 44'100 + 511) / 512;

// The chunks of one tap go round: the streaming thread hands each back once it is encoded, so
// the audio thread copies a block into a chunk made beforehand instead of allocating one.
struct ChunkPool {
    std::mutex mutex;
    std::vector<AudioChunk> spare;
};
// One more than the channel holds and one for the chunk being encoded: the pool runs dry only
// when the channel is full anyway.
inline constexpr std::size_t kChunkPoolSize = kChunkChannelCapacity + 2;

struct StreamTap {
    BoundedSender<AudioChunk> chunks;
    // True while the streaming thread accepts audio; false at creation.
    std::shared_ptr<std::atomic<bool>> live;
    std::shared_ptr<ChunkPool> pool;
};

// The chunk channel's three ends plus the shared flag: the tap goes to the engine, the second
// sender stays with the connection, the receiver goes to the streaming thread.
struct StreamTapParts {
    StreamTap tap;
    BoundedSender<AudioChunk> connection_sender;
    Receiver<AudioChunk> receiver;
};
StreamTapParts make_stream_tap();

// Chunks that wait before the audio thread wakes the streaming thread (about 186 ms of audio).
// On this kind of machine a thread's wake-up costs about as much CPU as encoding a chunk, so the
// streaming thread takes the chunks of a few callbacks in one wake; the channel's 3 s leave
// ample room behind them.
inline constexpr std::size_t kChunksPerWake = 16;

// When an offered block may wake the streaming thread: `Now` for every block; `Batched` once
// `kChunksPerWake` chunks wait (the audio callback's last block); `Later` never (the blocks a
// callback renders before its last).
enum class TapWake { Now, Batched, Later };

// Producer side, called once per rendered block on the audio thread: while `live` is set the
// block is copied into a spare chunk and offered without blocking; a full or closed channel (or
// no spare chunk) clears `live` and drops the block. Returns true when the block was queued.
bool offer_block(const StreamTap& tap, std::span<const float> block, TapWake wake = TapWake::Now);

// Consumer side: a chunk that has been encoded goes back to the pool for the next block.
void return_chunk(ChunkPool& pool, AudioChunk chunk);

}  // namespace qv
