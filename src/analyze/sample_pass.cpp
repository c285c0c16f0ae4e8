/*
 * Folds a track's samples, pushed in chunks of any size, into a list of peaks and, when onsets are
 * wanted, an envelope of spectral rises. Each sample goes into a ring of the last 512 and into the
 * running peak; every 128 samples the ring is windowed, transformed and compared with the
 * logarithmic spectrum of the frame before. All of this state lives in the pass object, so one
 * object serves one track from start to end. The caller pushes everything, then finishes, and only
 * then turns the peaks into a waveform and the count into a duration.
 */
#include "analyze/sample_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qv {

OnsetFft::OnsetFft() {
    for (std::size_t i = 0; i < kOnsetWindow; ++i) {
        std::size_t r = 0;
        // Mirrors the nine bits of the index, since 512 is 2 to the 9th: 1 becomes 256 and 3
        // becomes 384.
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
            // Stages sit back to back: half-length 1 takes slot 0, 2 takes slots 1 and 2, 4 takes
            // 3 to 6, and 256 takes 255 to 510. The repeated multiplication carries its rounding
            // along, so computing each cosine directly would change the last digits of the
            // results.
            twiddle_re_[half - 1 + k] = w_re;
            twiddle_im_[half - 1 + k] = w_im;
            const double next_re = w_re * step_re - w_im * step_im;
            const double next_im = w_re * step_im + w_im * step_re;
            w_re = next_re;
            w_im = next_im;
        }
    }
}

namespace {

// The butterflies of the stages from half-length 2 on, `Lanes` doubles at a time. Each lane
// does exactly the scalar operations (multiplications and additions are never fused in this
// file), so the values are those of the plain loop. The last stage computes only the bins
// the onset value reads.
#define QV_ONSET_STAGES(Lanes, from_half, to_half)                                                  \
    for (std::size_t half = from_half; half < to_half; half *= 2) {                               \
        constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);                             \
        const double* tw_re = twiddle_re + (half - 1);                                             \
        const double* tw_im = twiddle_im + (half - 1);                                             \
        const bool last = half == kOnsetWindow / 2;                                                \
        const std::size_t k_from = last ? kOnsetFirstBin : 0;                                      \
        const std::size_t k_to = last ? kOnsetLastBin + 1 : half;                                  \
        for (std::size_t start = 0; start < kOnsetWindow; start += 2 * half) {                     \
            for (std::size_t k = k_from; k < k_to; k += kLanes) {                                  \
                const std::size_t a = start + k, b = a + half;                                     \
                Lanes w_re, w_im, v_re, v_im, u_re, u_im;                                          \
                std::memcpy(&w_re, tw_re + k, sizeof(Lanes));                                      \
                std::memcpy(&w_im, tw_im + k, sizeof(Lanes));                                      \
                std::memcpy(&v_re, xr + b, sizeof(Lanes));                                         \
                std::memcpy(&v_im, xi + b, sizeof(Lanes));                                         \
                std::memcpy(&u_re, xr + a, sizeof(Lanes));                                         \
                std::memcpy(&u_im, xi + a, sizeof(Lanes));                                         \
                const Lanes t_re = w_re * v_re - w_im * v_im;                                      \
                const Lanes t_im = w_re * v_im + w_im * v_re;                                      \
                const Lanes a_re = u_re + t_re, a_im = u_im + t_im;                                \
                std::memcpy(xr + a, &a_re, sizeof(Lanes));                                         \
                std::memcpy(xi + a, &a_im, sizeof(Lanes));                                         \
                if (!last) {                                                                       \
                    const Lanes b_re = u_re - t_re, b_im = u_im - t_im;                            \
                    std::memcpy(xr + b, &b_re, sizeof(Lanes));                                     \
                    std::memcpy(xi + b, &b_im, sizeof(Lanes));                                     \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
    }

// Starts at half-length 2 because transform_placed has already done the first stage. The last
// stage covers 228 bins, a multiple of both 2 and 4, so neither lane width runs past bin 229.
void stages_sse(double* xr, double* xi, const double* twiddle_re, const double* twiddle_im) {
    typedef double Pair __attribute__((vector_size(16)));
    QV_ONSET_STAGES(Pair, 2, kOnsetWindow)
}

// Compiled for AVX whatever the rest of the build targets, so it may run only after cpu_has_avx
// has said yes.
__attribute__((target("avx"))) void stages_avx(double* xr, double* xi, const double* twiddle_re,
                                               const double* twiddle_im) {
    typedef double Pair __attribute__((vector_size(16)));
    typedef double Quad __attribute__((vector_size(32)));
    // Half-length 2 has blocks of two: that stage runs in pairs, the others in fours.
    QV_ONSET_STAGES(Pair, 2, 4)
    QV_ONSET_STAGES(Quad, 4, kOnsetWindow)
}

#undef QV_ONSET_STAGES

bool cpu_has_avx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}

}  // namespace

void OnsetFft::transform(std::span<const double, kOnsetWindow> input, std::span<double, kOnsetWindow> re,
                         std::span<double, kOnsetWindow> im) const {
    // A scatter, not a swap: input must not overlap re, or samples would be overwritten before
    // they are read.
    for (std::size_t i = 0; i < kOnsetWindow; ++i) re[bit_reversed_[i]] = input[i];
    transform_placed(re, im);
}

void OnsetFft::transform_placed(std::span<double, kOnsetWindow> re, std::span<double, kOnsetWindow> im) const {
    double* xr = re.data();
    double* xi = im.data();
    // First stage: the twiddle is 1 + 0j on real input, so each butterfly is a sum and a
    // difference and the imaginary parts stay 0.
    for (std::size_t a = 0; a < kOnsetWindow; a += 2) {
        const double u = xr[a], v = xr[a + 1];
        xr[a] = u + v;
        xr[a + 1] = u - v;
    }
    // Clears what the previous frame left here, so callers need not prepare im.
    std::fill(im.begin(), im.end(), 0.0);
    if (wide_ && cpu_has_avx())
        stages_avx(xr, xi, twiddle_re_.data(), twiddle_im_.data());
    else
        stages_sse(xr, xi, twiddle_re_.data(), twiddle_im_.data());
}

SamplePass::SamplePass(bool onsets) : onsets_(onsets) {
    // The first frame is complete at sample 512 and lands at index 2, which stands for sample 256,
    // the middle of its window. The two zeros keep that alignment.
    envelope_ = {0.0f, 0.0f};
    if (onsets_) {
        for (std::size_t i = 0; i < kOnsetWindow; ++i)
            window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 511.0);
    }
}

void SamplePass::push(std::span<const float> samples) {
    for (float s : samples) {
        ring_[count_ % kOnsetWindow] = static_cast<double>(s);
        // NaN counts as full scale and larger values are clipped, so peaks stay within 0 to 1. The
        // ring above keeps the raw sample.
        const float a = std::isnan(s) ? 1.0f : std::min(std::fabs(s), 1.0f);
        if (a > peak_) peak_ = a;
        ++count_;
        if (++run_ == kPeakRun) {
            peaks_.push_back(peak_);
            peak_ = 0.0f;
            run_ = 0;
        }
        // Tested after the count has moved on, so frames end at samples 512, 640, 768 and so on,
        // however the input was cut into chunks.
        if (onsets_ && count_ % kOnsetHop == 0 && count_ >= kOnsetWindow) add_onset();
    }
}

void SamplePass::add_onset() {
    // The last 512 samples, oldest first (the oldest sits in the slot the next sample takes),
    // windowed straight into their bit-reversed places.
    const std::size_t oldest = count_ % kOnsetWindow;
    // With 640 samples seen, the oldest is sample 128, in slot 128.
    for (std::size_t i = 0; i < kOnsetWindow; ++i)
        re_[fft_.bit_reversed(i)] = ring_[(oldest + i) % kOnsetWindow] * window_[i];
    fft_.transform_placed(re_, im_);
    // Levels first, logarithms after: two plain loops keep more work in flight than one.
    for (std::size_t k = kOnsetFirstBin; k <= kOnsetLastBin; ++k)
        level_[k] = 1.0 + 8.0 * std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
    double flux = 0.0;
    for (std::size_t k = kOnsetFirstBin; k <= kOnsetLastBin; ++k) {
        const double m = std::log(level_[k]);
        double d = m - previous_[k];
        // Written as a negation so that NaN also becomes 0. A NaN sample thus silences the frames
        // that contain it and the first one after, whose previous levels are still NaN, and then
        // the flux recovers.
        if (!(d > 0.0)) d = 0.0;
        if (k < kOnsetLowBinsEnd) d *= 1.5;
        // Stored on falls too, so each frame is measured against its direct predecessor. The first
        // frame meets zeros, the logarithm of silence, and counts its whole level as a rise.
        previous_[k] = m;
        flux += d;
    }
    envelope_.push_back(static_cast<float>(flux));
}

void SamplePass::finish() {
    // 1,000 samples give four full runs and a last peak over 120; 440 samples leave nothing to
    // add.
    if (run_ > 0) {
        peaks_.push_back(peak_);
        peak_ = 0.0f;
        run_ = 0;
    }
}

std::vector<float> compute_waveform(std::span<const float> peaks) {
    std::vector<float> bins(kWaveformPoints, 0.0f);
    // An empty list would otherwise divide by zero; it yields 640 zeros.
    const std::uint64_t count = std::max<std::uint64_t>(peaks.size(), 1);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        // With 1,280 peaks, two share each bin; with 320, only the even bins are filled and the
        // odd ones stay 0.
        const auto bin = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(i) * kWaveformPoints / count, kWaveformPoints - 1));
        bins[bin] = std::max(bins[bin], peaks[i]);
    }
    const float loudest = *std::max_element(bins.begin(), bins.end());
    // Near silence is not scaled up, and zero is never a divisor. With a loudest bin of 0.5, a bin
    // of 0.125 becomes the root of 0.25, which is 0.5.
    if (loudest > 0.000001f)
        for (float& b : bins) b = std::sqrt(b / loudest);
    return bins;
}

TimeSpan analysis_duration(std::uint64_t samples) {
    // 22,050 samples make 2 seconds.
    return TimeSpan::from_secs_f64(static_cast<double>(samples) / static_cast<double>(kAnalysisRate));
}

}  // namespace qv
