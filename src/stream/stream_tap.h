#pragma once
// The one path by which the master mix leaves the audio engine for the streaming thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "common/channel.h"

namespace qv {

// One rendered block of the master mix: interleaved stereo float at 44,100 Hz.
using AudioChunk = std::vector<float>;

// About 3 s of audio (259 blocks of 512 frames): a streaming thread that a busy machine leaves
// waiting is forgiven as long as the write time-out forgives a slow network. A network that
// cannot keep up fills it all the same, and the stream then ends with the delay message.
inline constexpr std::size_t kChunkChannelCapacity = (3 * 44'100 + 511) / 512;

struct StreamTap {
    BoundedSender<AudioChunk> chunks;
    // True while the streaming thread accepts audio; false at creation.
    std::shared_ptr<std::atomic<bool>> live;
};

// The chunk channel's three ends plus the shared flag: the tap goes to the engine, the second
// sender stays with the connection, the receiver goes to the streaming thread.
struct StreamTapParts {
    StreamTap tap;
    BoundedSender<AudioChunk> connection_sender;
    Receiver<AudioChunk> receiver;
};
StreamTapParts make_stream_tap();

// Producer side, called once per rendered block on the audio thread: while `live` is set the
// block is copied into a chunk and offered without blocking; a full or closed channel clears
// `live` and drops the block. Returns true when the block was queued.
bool offer_block(const StreamTap& tap, std::span<const float> block);

}  // namespace qv
