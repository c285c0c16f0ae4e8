/*
 * Interpolates across piece boundaries, keeping the position as a whole index plus an integer
 * remainder so that no rounding builds up; finish comes after the last push.
 */
#include "platform/linear_resampler.h"

namespace qv::platform {

namespace {

std::uint32_t at_least_one(std::uint32_t rate) { return rate == 0 ? 1 : rate; }

}  // namespace

LinearResampler::LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate)
    : out_rate_(at_least_one(out_rate)),
      whole_step_(at_least_one(in_rate) / out_rate_),
      rem_step_(at_least_one(in_rate) % out_rate_) {}

void LinearResampler::push(std::span<const float> in, std::vector<float>& out) {
    const std::uint64_t end = base_ + in.size();
    const double scale = 1.0 / static_cast<double>(out_rate_);
    // Both neighbours must have arrived, so the loop leaves index_ at end - 1 or later, and carry_
    // is the only old sample needed.
    while (index_ + 1 < end) {
        const float a = sample_at(index_, in);
        const float b = sample_at(index_ + 1, in);
        const double t = static_cast<double>(rem_) * scale;
        out.push_back(static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - a) * t));
        advance();
    }
    if (!in.empty()) carry_ = in.back();
    base_ = end;
}

void LinearResampler::finish(std::vector<float>& out) {
    // From rate 1 to 2, two samples leave positions 1 and 1.5.
    while (index_ < base_) {
        out.push_back(carry_);
        advance();
    }
}

}  // namespace qv::platform
