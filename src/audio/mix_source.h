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
    // The largest absolute values of the block, for the status events.
    struct Peaks {
        float cur_l = 0, cur_r = 0, out_l = 0, out_r = 0, og_l = 0, og_r = 0, mic = 0;
    };

    void frame_by_steps(MixState& s, std::size_t i, float drop) noexcept;
    std::size_t run_of_frames(MixState& s, std::size_t i, std::size_t n, const LevelWatch& watch) noexcept;

    std::shared_ptr<MixState> state_;
    std::array<float, kBlockSamples> block_{};
    std::array<float, kBlockFrames> mic_{};
    // The music of the block before the microphone, ducking and master gain, and the fading
    // deck's frames of a run.
    std::array<StereoFrame, kBlockFrames> music_{};
    std::array<StereoFrame, kBlockFrames> fading_{};
    Peaks peaks_;
    // Whether this block's offer to the stream may wake the streaming thread: the blocks that
    // an output callback renders before its last never do.
    TapWake tap_wake_ = TapWake::Now;
    std::size_t used_ = kBlockSamples;  // empty at creation: the first pull renders at once
};

}  // namespace qv
