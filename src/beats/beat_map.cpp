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

std::optional<BeatPhase> beat_phase_at(const BeatMap& map, double t) {
    if (!std::isfinite(t) || !beat_map_is_usable_for_sync(map)) return std::nullopt;
    const auto& times = map.times;
    const std::size_t n = times.size();
    const auto k = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());

    double e, f;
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

    std::size_t j = k == 0 ? 0 : k - 1;
    j = std::min(j, n - 2);
    const std::size_t lo = j < 2 ? 0 : j - 2;
    const std::size_t hi = std::min(j + 3, n - 1);
    const double period = (times[hi] - times[lo]) / static_cast<double>(hi - lo);

    double phase = std::fmod((t - e) / gap, 1.0);
    if (phase < 0.0) phase += 1.0;
    // A tiny negative remainder plus one rounds to 1.0, which lies outside the interval.
    if (phase >= 1.0) phase = 0.0;
    return BeatPhase{phase, period};
}

}  // namespace qv
