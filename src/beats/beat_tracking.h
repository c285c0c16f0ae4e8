#pragma once
// Tempo estimation and beat tracking over an onset envelope (a spectral-flux value every
// 128 samples at 11,025 Hz): the beat period from the envelope's autocorrelation, optionally
// pulled towards a tempo written in the file's tag, the beats by dynamic programming, then
// the reported tempo and a confidence.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "beats/beat_map.h"

namespace qv {

// Envelope values per second: 11,025 / 128.
inline constexpr double kOnsetFps = 11'025.0 / 128.0;
// Fewer envelope values than this (about 8 s of audio) give no beats.
inline constexpr std::size_t kMinOnsetFrames = 689;

// Tempo range that the period search covers and that every map must keep.
inline constexpr double kMinBpm = 40.0;
inline constexpr double kMaxBpm = 240.0;

// The tempo prior from a TBPM text: the whole text as a decimal float (sign, digits,
// fraction, exponent, inf / infinity / nan in any case), nothing trimmed; only a finite
// value above 0 counts.
std::optional<float> tbpm_prior_from_text(std::string_view text);

// The beat map of an envelope, or none when the envelope is too short, silent, without
// periodicity, gives fewer than 8 beats or a map that breaks the validity rules.
std::optional<BeatMap> track_beats(std::span<const float> envelope, std::optional<float> tempo_prior);

// Position of the largest value under the IEEE total order (the last of equal largest ones);
// none for an empty list.
std::optional<std::size_t> argmax_by_total_order(std::span<const double> values);

// Beat frames whose normalised onset value exceeds 0.2.
std::size_t count_strong_beats(std::span<const std::size_t> frames, std::span<const double> onsets);

// Beat frames to seconds, each refined by a parabola through its onset and its neighbours.
std::vector<double> beat_frames_to_times(std::span<const std::size_t> frames, std::span<const double> onsets,
                                         double fps);

// The stages of `track_beats`, for tests that look inside it.
namespace beat_tracking_detail {

struct PeriodChoice {
    std::size_t lag = 0;   // the chosen whole lag in frames
    double period = 0.0;   // the refined period in frames, half a frame past the lags at most
    double ac = 0.0;       // autocorrelation at the chosen lag
};

// Normalised envelope (local mean removed, divided by its 98th percentile, at most 3);
// empty when no value stands out of the local mean.
std::vector<double> normalise_onsets(std::span<const float> envelope);
// Autocorrelation of the smoothed, centred envelope for lags 0 to 3 × 129 + 2 (0 below lag 21).
std::vector<double> onset_autocorrelation(std::span<const double> onsets);
// Candidate lags from an autocorrelation and the choice among them.
std::optional<PeriodChoice> choose_period(std::span<const double> ac, std::optional<float> tempo_prior);
// The period moved by octaves (halved or doubled) into the periods of the tempo range.
double period_in_tempo_range(double period);
// The beat path for a period, in ascending frames.
std::vector<std::size_t> beat_path(std::span<const double> onsets, double period);

}  // namespace beat_tracking_detail

}  // namespace qv
