/*
 * Checks beat maps and answers position queries on their grids. The queries rest on binary
 * searches, so the times must be ascending. Both forms of beat_phase_at count the beats up to `t`
 * and hand that count to phase_in_interval, which picks the interval and measures phase and
 * period; they differ only in where the count's first guess comes from.
 */
#include "beats/beat_map.h"

#include <algorithm>
#include <cmath>

namespace qv {

bool beat_map_is_valid(const BeatMap& map) {
    if (!std::isfinite(map.bpm) || map.bpm < 40.0f || map.bpm > 240.0f) return false;
    if (!std::isfinite(map.confidence) || map.confidence < 0.0f || map.confidence > 1.0f) return false;
    const auto& times = map.times;
    if (times.size() < kMinBeats || times.size() > kMaxBeats) return false;
    for (std::size_t i = 0; i < times.size(); ++i) {
        double t = times[i];
        if (!std::isfinite(t) || t < 0.0) return false;
        if (i > 0) {
            double gap = t - times[i - 1];
            // The limits of 0.2 and 2.0 s are themselves allowed, and the negated test also
            // rejects NaN.
            if (!(gap > 0.0) || gap < 0.2 || gap > 2.0) return false;
        }
    }
    return true;
}

bool cached_beat_map_is_invalid(double seconds, const BeatMap& map) {
    if (!beat_map_is_valid(map)) return true;
    // Written as "not within" so that a duration that is not a number rejects the map.
    return !(map.times.back() <= seconds + 1.0);
}

// Does not look at the gaps between times; phase_in_interval therefore checks the interval it
// uses.
bool beat_map_is_usable_for_sync(const BeatMap& map) {
    return map.times.size() >= kMinBeats && std::isfinite(map.confidence) && map.confidence >= 0.65f &&
           std::isfinite(map.bpm) && map.bpm >= 40.0f && map.bpm <= 240.0f;
}

std::optional<double> next_beat_time(std::span<const double> times, double t) {
    if (!std::isfinite(t)) return std::nullopt;
    auto it = std::lower_bound(times.begin(), times.end(), t);
    if (it == times.end()) return std::nullopt;
    return *it;
}

namespace {

// The number of times at or before t, trying `hint` and the interval after it before searching.
std::size_t beats_at_or_before(const std::vector<double>& times, double t, std::size_t hint) {
    const std::size_t n = times.size();
    // k is right when beat k - 1 is not after t and beat k is after it. The size test comes first,
    // so a hint of any value stays within the array.
    auto fits = [&](std::size_t k) { return k <= n && (k == 0 || times[k - 1] <= t) && (k == n || t < times[k]); };
    if (fits(hint)) return hint;
    if (hint < n && fits(hint + 1)) return hint + 1;
    return static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
}

std::optional<BeatPhase> phase_in_interval(const std::vector<double>& times, double t, std::size_t k) {
    const std::size_t n = times.size();

    double e, f;
    // Before the first beat and after the last one the nearest interval is extended, by up to 2 s.
    // This needs at least two times, which the usability test has ensured.
    if (k == 0) {
        e = times[0];
        f = times[1];
    } else if (k == n) {
        e = times[n - 2];
        f = times[n - 1];
    } else {
        e = times[k - 1];
        f = times[k];
    }
    if (t < e - 2.0 || t > f + 2.0) return std::nullopt;
    const double gap = f - e;
    if (!(gap >= 0.2 && gap <= 2.0)) return std::nullopt;

    // j is the interval's first beat. The period is the mean over up to five intervals around it,
    // which evens out jitter in single beats; at j = 0 only the first three are used.
    std::size_t j = k == 0 ? 0 : k - 1;
    j = std::min(j, n - 2);
    const std::size_t lo = j < 2 ? 0 : j - 2;
    const std::size_t hi = std::min(j + 3, n - 1);
    const double period = (times[hi] - times[lo]) / static_cast<double>(hi - lo);

    // Between two beats the quotient already lies in [0, 1), where the remainder is the value itself.
    const double x = (t - e) / gap;
    double phase = (x >= 0.0 && x < 1.0) ? x : std::fmod(x, 1.0);
    // Brings times before the first beat into range: with beats at 1.0 and 1.5, t = 0.8 gives x =
    // -0.4 and phase 0.6.
    if (phase < 0.0) phase += 1.0;
    // A tiny negative remainder plus one rounds to 1.0, which lies outside the interval.
    if (phase >= 1.0) phase = 0.0;
    return BeatPhase{phase, period};
}

}  // namespace

std::optional<BeatPhase> beat_phase_at(const BeatMap& map, double t) {
    if (!std::isfinite(t) || !beat_map_is_usable_for_sync(map)) return std::nullopt;
    const auto& times = map.times;
    // A hint beyond the size fits neither trial, so this form goes straight to the search.
    return phase_in_interval(times, t, beats_at_or_before(times, t, times.size() + 1));
}

std::optional<BeatPhase> beat_phase_at(const BeatMap& map, double t, std::size_t& hint) {
    if (!std::isfinite(t) || !beat_map_is_usable_for_sync(map)) return std::nullopt;
    // The hint is stored even if no phase results, but stays untouched when the check above fails.
    hint = beats_at_or_before(map.times, t, hint);
    return phase_in_interval(map.times, t, hint);
}

}  // namespace qv
