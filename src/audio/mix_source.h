#pragma once
// The one endless source the output pulls: renders the mix in blocks of 512 stereo frames
// while holding the mix state's lock, then reports status and offers the block to the stream.

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "audio/mix_state.h"
#include "platform/audio_output.h"

namespace qv {

inline constexpr std::size_t kBlockFrames = 512;
inline constexpr std::size_t kBlockSamples = kBlockFrames * 2;
inline constexpr std::uint64_t kStatusFrames = 2'048;

class MixSource final : public platform::PullSource {
public:
    explicit MixSource(std::shared_ptr<MixState> state) : state_(std::move(state)) {}

    // Hands out the rendered samples in order, rendering a new block whenever one is used up.
    void fill(std::span<float> out) noexcept override;

    // Renders the next block and returns it (valid until the next render).
    std::span<const float> render_block() noexcept;

private:
    std::shared_ptr<MixState> state_;
    std::array<float, kBlockSamples> block_{};
    std::array<float, kBlockFrames> mic_{};
    std::size_t used_ = kBlockSamples;  // empty at creation: the first pull renders at once
};

}  // namespace qv
