/*
 * Checks the numeric steps of the analysis against references computed here by plainer means: a
 * direct sum and a literal butterfly loop for the spectrum, hand-counted peaks for the waveform,
 * and interpolation between neighbours for the resampler. Samples enter a SamplePass through push,
 * finish closes a partly filled peak, and compute_waveform turns the peaks into 640 points. The
 * pass is built with true when an onset envelope is wanted. The envelope and resampler tests also
 * feed the same samples in small pieces, because block boundaries must not change the result.
 */
#include "analyze/sample_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "platform/linear_resampler.h"

namespace qv {
namespace {

// Sums n products for each of n outputs, slow but free of twiddle recurrences and butterflies, so
// it shares no step with the fast transform it is compared to.
std::vector<std::complex<double>> direct_dft(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        // The product k * i is reduced modulo n before it becomes an angle, since the factor
        // repeats after n and small angles lose less precision. With n = 512, k = 3 and i = 200
        // the product 600 becomes 88.
        for (std::size_t i = 0; i < n; ++i)
            sum += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((k * i) % n) / static_cast<double>(n));
        out[k] = sum;
    }
    return out;
}

// The transform exactly as the analysis defines it: bit-reversed placement, then for every
// block the twiddle starts at 1 and is multiplied by the stage's step after each butterfly.
void literal_fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        // Nine bits fix the length at 512 points: bit b moves to bit 8 - b, so index 1 goes to 256
        // and index 3 to 384.
        for (std::size_t b = 0; b < 9; ++b)
            if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (8 - b);
        // Swapping only when r is the larger index exchanges a pair once; a second swap would undo
        // the first.
        if (r > i) std::swap(x[i], x[r]);
    }
    for (std::size_t len = 2; len <= n; len *= 2) {
        const double theta = -2.0 * std::numbers::pi / static_cast<double>(len);
        const double s_re = std::cos(theta), s_im = std::sin(theta);
        for (std::size_t start = 0; start < n; start += len) {
            double w_re = 1.0, w_im = 0.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                auto& u = x[start + k];
                auto& v = x[start + k + len / 2];
                // The complex product is spelled out in real arithmetic to fix the order of the
                // operations, because the results are compared for exact equality.
                const double t_re = w_re * v.real() - w_im * v.imag();
                const double t_im = w_re * v.imag() + w_im * v.real();
                const std::complex<double> a(u.real() + t_re, u.imag() + t_im), b(u.real() - t_re, u.imag() - t_im);
                u = a;
                v = b;
                // The new real part waits in next_re, as the imaginary part below still needs the
                // old w_re.
                const double next_re = w_re * s_re - w_im * s_im;
                w_im = w_re * s_im + w_im * s_re;
                w_re = next_re;
            }
        }
    }
}

// Even rounds run with wide lanes off and odd rounds with the default, and both must equal
// literal_fft exactly. Every fifth round scales the input to 1e-6; rounds 0 and 5 differ in
// parity, so both settings meet small values.
TEST(OnsetFft, BitForBitTheDefinedTransform) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    OnsetFft wide, narrow;
    narrow.allow_wide_lanes(false);
    for (int round = 0; round < 100; ++round) {
        const OnsetFft& fft = round % 2 ? wide : narrow;
        std::vector<double> x(kOnsetWindow);
        for (auto& v : x) v = u(rng) * (round % 5 == 0 ? 1e-6 : 1.0);
        std::vector<std::complex<double>> want(x.begin(), x.end());
        literal_fft(want);
        std::array<double, kOnsetWindow> re{}, im{};
        fft.transform(std::span<const double, kOnsetWindow>(x.data(), kOnsetWindow), re, im);
        for (std::size_t k = kOnsetFirstBin; k <= kOnsetLastBin; ++k) {
            ASSERT_EQ(re[k], want[k].real()) << k;
            ASSERT_EQ(im[k], want[k].imag()) << k;
        }
    }
}

// Guards against a mistake that literal_fft and the transform could share, such as a wrong sign of
// the angle. The two methods round differently, hence a tolerance instead of equality.
TEST(OnsetFft, MatchesTheDirectTransform) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(kOnsetWindow);
    for (auto& v : x) v = u(rng);
    const auto want = direct_dft(x);
    std::array<double, kOnsetWindow> re{}, im{};
    OnsetFft().transform(std::span<const double, kOnsetWindow>(x.data(), kOnsetWindow), re, im);
    double worst = 0.0;
    for (std::size_t k = kOnsetFirstBin; k <= kOnsetLastBin; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - want[k]));
    EXPECT_LT(worst, 1e-9);
}

// finish has to come before peaks is read, or a last block of fewer than 220 samples would be left
// out.
std::vector<float> run_waveform(const std::vector<float>& samples) {
    SamplePass pass(false);
    pass.push(samples);
    pass.finish();
    return compute_waveform(pass.peaks());
}

TEST(Waveform, PeaksToBins) {
    // 219 samples: one peak, appended at the end, in bin 0.
    SamplePass short_pass(false);
    short_pass.push(std::vector<float>(219, -0.25f));
    EXPECT_TRUE(short_pass.peaks().empty());
    short_pass.finish();
    EXPECT_EQ(short_pass.peaks(), std::vector<float>{0.25f});
    auto w = compute_waveform(short_pass.peaks());
    ASSERT_EQ(w.size(), kWaveformPoints);
    // The only peak is also the loudest, so it becomes sqrt(0.25 / 0.25) = 1 and the other 639
    // bins stay 0.
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(std::count(w.begin(), w.end(), 0.0f), 639);

    // Exactly 220: appended with the 220th sample, nothing more at the end.
    SamplePass exact(false);
    exact.push(std::vector<float>(220, 0.5f));
    EXPECT_EQ(exact.peaks().size(), 1u);
    exact.finish();
    EXPECT_EQ(exact.peaks().size(), 1u);

    // 640 × 220 samples: peak i in bin i; values become sqrt(bin / loudest).
    std::vector<float> ramp(640 * 220);
    // Block i holds the constant (i + 1) / 640, so the last block is 1.0 and dividing by the
    // loudest leaves the others as they are.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i / 220 + 1) / 640.0f;
    w = run_waveform(ramp);
    for (std::size_t i = 0; i < 640; i += 91) EXPECT_FLOAT_EQ(w[i], std::sqrt(static_cast<float>(i + 1) / 640.0f));

    // 1,280 peaks: bin i holds the larger of peaks 2i and 2i + 1.
    std::vector<float> peaks(1280);
    // Bin 0 takes 0.2 from peak 1 and bin 1 takes 0.1 from peak 2, which gives sqrt(0.1 / 0.2),
    // about 0.707.
    for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = (i % 2 == 0) ? 0.1f : (i == 1 ? 0.2f : 0.05f);
    w = compute_waveform(peaks);
    EXPECT_FLOAT_EQ(w[0], 1.0f);
    EXPECT_FLOAT_EQ(w[1], std::sqrt(0.1f / 0.2f));

    // Silence: all 0, no normalisation. Full scale, 1.5 and NaN all count as 1.0.
    EXPECT_EQ(run_waveform(std::vector<float>(10'000, 0.0f)), std::vector<float>(640, 0.0f));
    std::vector<float> loud(640 * 220);
    // The sign flips every 7 samples, so a 220-sample block reaches full scale whatever its
    // position. If the 1.5 were kept, it would be the loudest and pull the other bins down to
    // about 0.816.
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 7) % 2 ? 1.0f : -1.0f;
    loud[5] = 1.5f;
    loud[300] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(run_waveform(loud), std::vector<float>(640, 1.0f));
    // Below the normalisation threshold the bins stay as they are.
    EXPECT_FLOAT_EQ(run_waveform(std::vector<float>(300, 1e-7f))[0], 1e-7f);
}

TEST(Waveform, DurationIsTheSampleCount) {
    EXPECT_EQ(analysis_duration(11'025), (TimeSpan{1, 0}));
    // Nanoseconds are rounded to nearest: 5,512 / 11,025 s is 499,954,648.5 ns and ends in 649,
    // where truncation would give 648.
    EXPECT_EQ(analysis_duration(11'025 * 240 + 5'512), (TimeSpan{240, 499'954'649}));
    EXPECT_EQ(analysis_duration(1), (TimeSpan{0, 90'703}));
}

TEST(OnsetEnvelope, OneValueEvery128SamplesFromTheFirstFullWindow) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> noise(640);
    for (auto& v : noise) v = u(rng);

    SamplePass pass(true);
    pass.push(std::span<const float>(noise.data(), 511));
    // Two zeros stand before the first window's value, which is why that value is read at index 2
    // below.
    EXPECT_EQ(pass.envelope(), (std::vector<float>{0.0f, 0.0f}));
    pass.push(std::span<const float>(noise.data() + 511, 1));
    ASSERT_EQ(pass.envelope().size(), 3u);
    pass.push(std::span<const float>(noise.data() + 512, 128));
    EXPECT_EQ(pass.envelope().size(), 4u);

    // The first value: the weighted sum of ln(1 + 8|X[k]|) over the bins, the previous
    // magnitudes being 0.
    std::vector<double> frame(512);
    for (std::size_t i = 0; i < 512; ++i)
        frame[i] = noise[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 511.0));
    const auto spectrum = direct_dft(frame);
    double want = 0.0;
    // A bin is 11,025 / 512, about 21.5 Hz wide, so the weight of 1.5 applies below roughly 517
    // Hz.
    for (std::size_t k = 2; k <= 229; ++k) want += std::log(1.0 + 8.0 * std::abs(spectrum[k])) * (k < 24 ? 1.5 : 1.0);
    EXPECT_NEAR(pass.envelope()[2], want, 1e-3);

    // Feeding the same samples in other pieces changes nothing; a waveform pass makes no envelope.
    SamplePass again(true);
    for (float s : noise) again.push(std::span<const float>(&s, 1));
    EXPECT_EQ(again.envelope(), pass.envelope());
    SamplePass plain(false);
    plain.push(noise);
    EXPECT_EQ(plain.envelope(), (std::vector<float>{0.0f, 0.0f}));
}

TEST(LinearResampler, InterpolatesBetweenNeighbours) {
    std::vector<float> in(1000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(static_cast<float>(i) * 0.01f);
    struct Case {
        std::uint32_t rate;
        std::size_t expected;  // ceil(1000 × 11025 / rate)
    };
    for (const Case c : {Case{44'100, 250}, Case{48'000, 230}, Case{22'050, 500}, Case{11'025, 1000}, Case{8'000, 1379}}) {
        SCOPED_TRACE(c.rate);
        std::vector<float> whole, pieces;
        platform::LinearResampler a(c.rate, 11'025), b(c.rate, 11'025);
        a.push(in, whole);
        a.finish(whole);
        // Pieces of 37 do not divide 1,000: the 28th holds a single sample, and the min keeps
        // subspan inside the input. Interpolation must carry on across these joins.
        for (std::size_t at = 0; at < in.size(); at += 37)
            b.push(std::span<const float>(in).subspan(at, std::min<std::size_t>(37, in.size() - at)), pieces);
        b.finish(pieces);
        ASSERT_EQ(whole.size(), c.expected);
        EXPECT_EQ(whole, pieces);
        for (std::size_t k = 0; k < whole.size(); ++k) {
            const double pos = static_cast<double>(k) * c.rate / 11'025.0;
            const auto i = static_cast<std::size_t>(pos);
            const double t = pos - static_cast<double>(i);
            // Past the last input the last sample is held. At 8 kHz output 1,378 lies at position
            // 999.9, where no right-hand neighbour exists.
            const double next = i + 1 < in.size() ? in[i + 1] : in[i];
            ASSERT_NEAR(whole[k], in[i] + (next - in[i]) * t, 1e-6) << k;
        }
    }
    // 44.1 kHz takes every fourth sample as it is; 11,025 Hz passes through unchanged.
    std::vector<float> out;
    platform::LinearResampler quarter(44'100, 11'025);
    quarter.push(in, out);
    quarter.finish(out);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], in[4 * k]);
}

}  // namespace
}  // namespace qv
