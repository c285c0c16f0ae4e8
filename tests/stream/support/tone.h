#pragma once
// A sine tone fed through the stream tap the way the engine's mix renderer does: blocks of
// 512 interleaved stereo frames at 44,100 Hz.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "stream/stream_tap.h"

namespace qv::testing {

class ToneBlocks {
public:
    explicit ToneBlocks(double hz, float amplitude = 0.5f) : hz_(hz), amplitude_(amplitude) {}

    const std::vector<float>& next() {
        for (std::size_t i = 0; i < 512; ++i, ++frame_) {
            auto v = static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * hz_ * static_cast<double>(frame_) / 44100.0));
            block_[2 * i] = v;
            block_[2 * i + 1] = v;
        }
        return block_;
    }

private:
    double hz_;
    float amplitude_;
    std::size_t frame_ = 0;
    std::vector<float> block_ = std::vector<float>(1024);
};

}  // namespace qv::testing
