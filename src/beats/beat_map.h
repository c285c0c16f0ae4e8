#pragma once
// A track's tempo, the confidence of its beat grid and its beat times, with the validity
// rules every holder applies and the two grid queries the mix renderer makes.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace qv {

struct BeatMap {
    float bpm = 0.0f;
    float confidence = 0.0f;
    std::vector<double> times;  // seconds from the start of the track, strictly ascending
};

struct BeatPhase {
    double phase = 0.0;   // position within the current beat interval, 0 ≤ phase < 1
    double period = 0.0;  // local beat period in seconds
};

inline constexpr std::size_t kMinBeats = 8;
inline constexpr std::size_t kMaxBeats = 199'999;

// Rules 1 to 5: tempo, confidence, beat count, finite non-negative times, ascending gaps of 0.2 to 2.0 s.
bool beat_map_is_valid(const BeatMap& map);

// True (reject) when a map read back from the cache breaks rules 1 to 5, or its last beat lies
// more than 1 s after the duration stored with it.
bool cached_beat_map_is_invalid(double seconds, const BeatMap& map);

// Good enough to align beats: at least 8 times, confidence ≥ 0.65 and a tempo of 40 to 240 BPM.
bool beat_map_is_usable_for_sync(const BeatMap& map);

// The first beat at or after `t`; none when every beat is earlier or `t` is not finite.
std::optional<double> next_beat_time(std::span<const double> times, double t);

// Phase within the beat interval around `t` and the local beat period; none for a map that is
// not usable for sync, a `t` more than 2 s outside the grid, or a `t` that is not finite.
std::optional<BeatPhase> beat_phase_at(const BeatMap& map, double t);
// The same query for a caller that asks again and again at slowly moving times: `hint` keeps
// the number of beats at or before the last `t`, so that the next call usually finds its
// interval without a search. Any `hint` value gives the same result as the plain query.
std::optional<BeatPhase> beat_phase_at(const BeatMap& map, double t, std::size_t& hint);

}  // namespace qv
