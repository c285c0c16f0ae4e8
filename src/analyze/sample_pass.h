#pragma once
// The single pass over a track's mono samples at 11,025 Hz: the peak of every 220 samples,
// for beat analysis a spectral-flux onset value every 128 samples, and the sample count.
// When the stream has ended the peaks become the 640-point waveform and the count the
// duration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/time_span.h"
#include "platform/audio_decoder.h"

namespace qv {

// The rate of the decoder's analysis layout.
inline constexpr std::uint32_t kAnalysisRate = platform::kAnalysisSampleRate;
inline constexpr std::size_t kWaveformPoints = 640;
inline constexpr std::size_t kPeakRun = 220;
inline constexpr std::size_t kOnsetHop = 128;
inline constexpr std::size_t kOnsetWindow = 512;
// Spectrum bins whose rise counts as onset, and the low ones that count half again.
inline constexpr std::size_t kOnsetFirstBin = 2;
inline constexpr std::size_t kOnsetLastBin = 229;
inline constexpr std::size_t kOnsetLowBinsEnd = 24;

// The 512-point radix-2 transform of the onset pass. The twiddle of each stage starts at 1
// and is multiplied by the stage's step after each butterfly; that sequence is the same in
// every block, so it is taken once into a table.
class OnsetFft {
public:
    OnsetFft();
    // X[k] = Σ x[i] e^(−2πj·k·i/512) of a real frame in natural order, for the onset bins
    // (2 to 229); the other bins are left partly transformed.
    void transform(std::span<const double, kOnsetWindow> input, std::span<double, kOnsetWindow> re,
                   std::span<double, kOnsetWindow> im) const;
    // The same over input already placed at its bit-reversed positions in `re`.
    void transform_placed(std::span<double, kOnsetWindow> re, std::span<double, kOnsetWindow> im) const;
    std::size_t bit_reversed(std::size_t i) const { return bit_reversed_[i]; }

    // Whether the wide-lane path may be used where the processor has it (tests turn it off to
    // check the narrow path gives the same values).
    void allow_wide_lanes(bool allow) { wide_ = allow; }

private:
    bool wide_ = true;
    std::array<std::uint16_t, kOnsetWindow> bit_reversed_{};
    // Stage with half-length h keeps its h twiddles from offset h - 1.
    std::array<double, kOnsetWindow - 1> twiddle_re_{};
    std::array<double, kOnsetWindow - 1> twiddle_im_{};
};

class SamplePass {
public:
    explicit SamplePass(bool onsets);

    void push(std::span<const float> samples);
    // Appends the peak of the last, shorter run. Call once, when the stream has ended.
    void finish();

    std::uint64_t sample_count() const { return count_; }
    const std::vector<float>& peaks() const { return peaks_; }
    // Starts with two zeros; value i belongs to the time i × 128 / 11,025 s.
    const std::vector<float>& envelope() const { return envelope_; }
    std::vector<float> take_envelope() { return std::move(envelope_); }

private:
    void add_onset();

    bool onsets_;
    std::uint64_t count_ = 0;
    std::array<double, kOnsetWindow> ring_{};
    float peak_ = 0.0f;
    std::size_t run_ = 0;
    std::vector<float> peaks_;
    std::vector<float> envelope_;
    // Onset work space, kept so that no frame allocates.
    std::array<double, kOnsetWindow> window_{};
    std::array<double, kOnsetWindow> re_{};
    std::array<double, kOnsetWindow> im_{};
    std::array<double, kOnsetLastBin + 1> previous_{};
    std::array<double, kOnsetLastBin + 1> level_{};
    OnsetFft fft_;
};

// The 640-point waveform of a peak list: each bin the largest of its peaks, then the square
// root of bin / loudest bin (left as it is when the loudest bin is not above 1e-6).
std::vector<float> compute_waveform(std::span<const float> peaks);

// n samples at 11,025 Hz as a duration.
TimeSpan analysis_duration(std::uint64_t samples);

}  // namespace qv
