#pragma once
// Sample-rate conversion by linear interpolation between neighbouring input samples, with
// no filter, one channel, fed piece by piece. Output sample k lies at input position
// k × in_rate / out_rate; the last positions, past the final input sample, repeat it.

#include <cstdint>
#include <span>
#include <vector>

namespace qv::platform {

class LinearResampler {
public:
    LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate);

    // Appends to `out` every output sample that the input so far fully determines.
    void push(std::span<const float> in, std::vector<float>& out);
    // Appends the output samples left at the end of the input.
    void finish(std::vector<float>& out);

private:
    float sample_at(std::uint64_t index, std::span<const float> in) const {
        return index < base_ ? carry_ : in[index - base_];
    }
    // Moves to the next output position.
    void advance() {
        index_ += whole_step_;
        rem_ += rem_step_;
        if (rem_ >= out_rate_) {
            rem_ -= out_rate_;
            ++index_;
        }
    }

    std::uint32_t out_rate_;
    std::uint32_t whole_step_;  // in_rate / out_rate
    std::uint32_t rem_step_;    // in_rate % out_rate
    std::uint64_t index_ = 0;   // input sample at or before the next output position
    std::uint32_t rem_ = 0;     // and the position's fraction, in 1 / out_rate
    std::uint64_t base_ = 0;    // input samples before the current piece
    float carry_ = 0.0f;        // the last sample of the previous piece
};

}  // namespace qv::platform
