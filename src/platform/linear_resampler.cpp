#include "platform/linear_resampler.h"

namespace qv::platform {

LinearResampler::LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate)
    : in_rate_(in_rate == 0 ? 1 : in_rate),
      out_rate_(out_rate == 0 ? 1 : out_rate),
      whole_step_(in_rate_ / out_rate_),
      rem_step_(in_rate_ % out_rate_) {}

void LinearResampler::push(std::span<const float> in, std::vector<float>& out) {
    const std::uint64_t end = base_ + in.size();
    const double scale = 1.0 / static_cast<double>(out_rate_);
    while (index_ + 1 < end) {
        const float a = sample_at(index_, in);
        const float b = sample_at(index_ + 1, in);
        const double t = static_cast<double>(rem_) * scale;
        out.push_back(static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - a) * t));
        index_ += whole_step_;
        rem_ += rem_step_;
        if (rem_ >= out_rate_) {
            rem_ -= out_rate_;
            ++index_;
        }
    }
    if (!in.empty()) carry_ = in.back();
    base_ = end;
}

void LinearResampler::finish(std::vector<float>& out) {
    while (index_ < base_) {
        out.push_back(carry_);
        index_ += whole_step_;
        rem_ += rem_step_;
        if (rem_ >= out_rate_) {
            rem_ -= out_rate_;
            ++index_;
        }
    }
}

}  // namespace qv::platform
