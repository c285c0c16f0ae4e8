#include "analyze/sample_pass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

OnsetFft::OnsetFft() {
    for (std::size_t i = 0; i < kOnsetWindow; ++i) {
        std::size_t r = 0;
        for (std::size_t b = 0; b < 9; ++b)
            if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (8 - b);
        bit_reversed_[i] = static_cast<std::uint16_t>(r);
    }
    for (std::size_t len = 2; len <= kOnsetWindow; len *= 2) {
        const std::size_t half = len / 2;
        const double theta = -2.0 * std::numbers::pi / static_cast<double>(len);
        const double step_re = std::cos(theta), step_im = std::sin(theta);
        double w_re = 1.0, w_im = 0.0;
        for (std::size_t k = 0; k < half; ++k) {
            twiddle_re_[half - 1 + k] = w_re;
            twiddle_im_[half - 1 + k] = w_im;
            const double next_re = w_re * step_re - w_im * step_im;
            const double next_im = w_re * step_im + w_im * step_re;
            w_re = next_re;
            w_im = next_im;
        }
    }
}

void OnsetFft::transform(std::span<const double, kOnsetWindow> input, std::span<double, kOnsetWindow> re,
                         std::span<double, kOnsetWindow> im) const {
    for (std::size_t i = 0; i < kOnsetWindow; ++i) {
        re[bit_reversed_[i]] = input[i];
        im[i] = 0.0;
    }
    for (std::size_t half = 1; half < kOnsetWindow; half *= 2) {
        const double* tw_re = twiddle_re_.data() + (half - 1);
        const double* tw_im = twiddle_im_.data() + (half - 1);
        for (std::size_t start = 0; start < kOnsetWindow; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::size_t a = start + k, b = a + half;
                const double t_re = tw_re[k] * re[b] - tw_im[k] * im[b];
                const double t_im = tw_re[k] * im[b] + tw_im[k] * re[b];
                const double u_re = re[a], u_im = im[a];
                re[a] = u_re + t_re;
                im[a] = u_im + t_im;
                re[b] = u_re - t_re;
                im[b] = u_im - t_im;
            }
        }
    }
}

SamplePass::SamplePass(bool onsets) : onsets_(onsets) {
    envelope_ = {0.0f, 0.0f};
    if (onsets_) {
        for (std::size_t i = 0; i < kOnsetWindow; ++i)
            window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 511.0);
    }
}

void SamplePass::push(std::span<const float> samples) {
    for (float s : samples) {
        ring_[count_ % kOnsetWindow] = static_cast<double>(s);
        const float a = std::isnan(s) ? 1.0f : std::min(std::fabs(s), 1.0f);
        if (a > peak_) peak_ = a;
        ++count_;
        if (++run_ == kPeakRun) {
            peaks_.push_back(peak_);
            peak_ = 0.0f;
            run_ = 0;
        }
        if (onsets_ && count_ % kOnsetHop == 0 && count_ >= kOnsetWindow) add_onset();
    }
}

void SamplePass::add_onset() {
    // The last 512 samples, oldest first: the oldest sits in the slot the next sample takes.
    const std::size_t oldest = count_ % kOnsetWindow;
    const std::size_t first_part = kOnsetWindow - oldest;
    for (std::size_t i = 0; i < first_part; ++i) frame_[i] = ring_[oldest + i] * window_[i];
    for (std::size_t i = first_part; i < kOnsetWindow; ++i) frame_[i] = ring_[i - first_part] * window_[i];
    fft_.transform(frame_, re_, im_);
    double flux = 0.0;
    for (std::size_t k = kOnsetFirstBin; k <= kOnsetLastBin; ++k) {
        const double magnitude = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
        const double m = std::log(1.0 + 8.0 * magnitude);
        double d = m - previous_[k];
        if (!(d > 0.0)) d = 0.0;
        if (k < kOnsetLowBinsEnd) d *= 1.5;
        previous_[k] = m;
        flux += d;
    }
    envelope_.push_back(static_cast<float>(flux));
}

void SamplePass::finish() {
    if (run_ > 0) {
        peaks_.push_back(peak_);
        peak_ = 0.0f;
        run_ = 0;
    }
}

std::vector<float> compute_waveform(std::span<const float> peaks) {
    std::vector<float> bins(kWaveformPoints, 0.0f);
    const std::uint64_t count = std::max<std::uint64_t>(peaks.size(), 1);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const auto bin = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(i) * kWaveformPoints / count, kWaveformPoints - 1));
        bins[bin] = std::max(bins[bin], peaks[i]);
    }
    const float loudest = *std::max_element(bins.begin(), bins.end());
    if (loudest > 0.000001f)
        for (float& b : bins) b = std::sqrt(b / loudest);
    return bins;
}

TimeSpan analysis_duration(std::uint64_t samples) {
    return TimeSpan::from_secs_f64(static_cast<double>(samples) / static_cast<double>(kAnalysisRate));
}

}  // namespace qv
