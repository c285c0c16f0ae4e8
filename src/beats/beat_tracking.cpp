/*
 * Finds the tempo and beat times of a track from its onset envelope. track_beats runs the steps in
 * order: the envelope is normalised, its autocorrelation gives a beat period, and beat_path picks
 * the frames that best join strong onsets at that spacing. The frames become times, and tempo and
 * confidence are derived from them. A step that finds nothing usable ends the run without a map.
 */
#include "beats/beat_tracking.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// Lags of the period search: round(fps × 60 / 240) and round(fps × 60 / 40).
constexpr std::size_t kLagMin = 22;
constexpr std::size_t kLagMax = 129;
// choose_period reads up to index 3p + 2, which is 389 for p = 129, so 390 values are just enough.
constexpr std::size_t kAcLength = 3 * kLagMax + 3;

// Beat periods of the tempo range, in envelope frames (21.53 to 129.20).
constexpr double kMinPeriod = kOnsetFps * 60.0 / kMaxBpm;
constexpr double kMaxPeriod = kOnsetFps * 60.0 / kMinBpm;

// Only `a` is folded, and only its ASCII letters; `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Key that orders doubles as the IEEE total order does, as signed integers.
std::int64_t total_order_key(double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    // Negative doubles grow in magnitude as their bits grow, so the bits below the sign are
    // flipped to reverse their order. -0.0 becomes -1 and sorts just below +0.0, which is 0.
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

std::optional<float> tbpm_prior_from_text(std::string_view text) {
    std::string_view body = text;
    // from_chars takes no leading plus, so one is removed by hand; a second sign after it is
    // refused, as otherwise "+-5" would reach the parser as "-5".
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
    }
    const std::string_view unsigned_part = (!body.empty() && body.front() == '-') ? body.substr(1) : body;
    if (equals_ignoring_case(unsigned_part, "inf") || equals_ignoring_case(unsigned_part, "infinity") ||
        equals_ignoring_case(unsigned_part, "nan"))
        return std::nullopt;  // never finite
    // Only plain decimal syntax: from_chars would also take "nan(...)" forms.
    for (char c : unsigned_part)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    float value = 0.0f;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // The whole text must be used up: "128.5" passes, while "12-3" stops at the second sign and is
    // refused.
    if (ec != std::errc() || end != body.data() + body.size() || body.empty()) return std::nullopt;
    if (!std::isfinite(value) || !(value > 0.0f)) return std::nullopt;
    return value;
}

std::optional<std::size_t> argmax_by_total_order(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    std::size_t best = 0;
    std::int64_t best_key = total_order_key(values[0]);
    for (std::size_t i = 1; i < values.size(); ++i) {
        const std::int64_t key = total_order_key(values[i]);
        // With ">=" the last of several equal maxima wins: 1, 3, 3 gives index 2.
        if (key >= best_key) {
            best_key = key;
            best = i;
        }
    }
    return best;
}

std::size_t count_strong_beats(std::span<const std::size_t> frames, std::span<const double> onsets) {
    std::size_t strong = 0;
    for (std::size_t f : frames)
        if (f < onsets.size() && onsets[f] > 0.2) ++strong;
    return strong;
}

std::vector<double> beat_frames_to_times(std::span<const std::size_t> frames, std::span<const double> onsets,
                                         double fps) {
    std::vector<double> times;
    times.reserve(frames.size());
    const std::size_t n = onsets.size();
    for (std::size_t f : frames) {
        double offset = 0.0;
        if (f > 0 && f + 1 < n) {
            // Places the beat between frames at the top of a parabola through three onsets. Values
            // 0.5, 1.0 and 0.7 give den = -0.8 and an offset of 0.125, towards the higher
            // neighbour. A nearly straight line has no clear top and keeps offset 0, as do the
            // first and last frames, which lack a neighbour.
            const double den = (onsets[f - 1] - 2.0 * onsets[f]) + onsets[f + 1];
            if (std::fabs(den) > 1e-8) offset = std::clamp(0.5 * (onsets[f - 1] - onsets[f + 1]) / den, -0.5, 0.5);
        }
        times.push_back((static_cast<double>(f) + offset) / fps);
    }
    return times;
}

namespace beat_tracking_detail {

// Subtracts three quarters of the local mean, so only what stands out from its surroundings
// remains, then scales by the 98th percentile so that a few extreme peaks do not set the scale.
// Returns an empty list when nothing rises above 1e-8.
std::vector<double> normalise_onsets(std::span<const float> envelope) {
    const std::size_t n = envelope.size();
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + static_cast<double>(envelope[i]);

    std::vector<double> out(n);
    std::vector<double> above;
    above.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The window is the frame and 21 on each side, 43 in all, cut short at the ends. Prefix
        // sums give each mean with one subtraction.
        const std::size_t lo = i >= 21 ? i - 21 : 0;
        const std::size_t hi = std::min(n, i + 22);
        const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        const double v = static_cast<double>(envelope[i]) - 0.75 * mean;
        out[i] = v > 0.0 ? v : 0.0;
        if (out[i] > 1e-8) above.push_back(out[i]);
    }
    if (above.empty()) return {};
    const std::size_t c = above.size();
    // Of 100 values this is rank 98, the second largest; a single value gives rank 0.
    const std::size_t rank = std::min(c * 98 / 100, c - 1);
    // The value that a full sort would put at `rank`.
    std::nth_element(above.begin(), above.begin() + static_cast<std::ptrdiff_t>(rank), above.end());
    const double p98 = above[rank];
    // The divisor exceeds 1e-8, since only such values were collected. Peaks are capped at three
    // times the reference.
    for (double& v : out) v = std::min(v / p98, 3.0);
    return out;
}

std::vector<double> onset_autocorrelation(std::span<const double> onsets) {
    const std::size_t n = onsets.size();
    std::vector<double> x(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Smoothing lets onsets that miss each other by a frame still correlate. The end frames
        // stand in for their own missing neighbour.
        const double prev = onsets[i > 0 ? i - 1 : 0];
        const double next = onsets[std::min(i + 1, n - 1)];
        x[i] = 0.25 * prev + 0.5 * onsets[i] + 0.25 * next;
        sum += x[i];
    }
    const double mean = sum / static_cast<double>(n);
    for (double& v : x) v -= mean;

    std::vector<double> ac(kAcLength, 0.0);
    const double* xs = x.data();
    // Lag 21 lies outside the search; it is there only for the refinement of a period at lag
    // 22, whose parabola would otherwise lean towards the slower side by up to half a frame.
    for (std::size_t lag = kLagMin - 1; lag < kAcLength; ++lag) {
        if (lag >= n) break;
        // Each lag is divided by the energy of just the two stretches it compares, so results lie
        // between about -1 and 1 and long lags are not penalised for their shorter overlap. Lags
        // that reach the length of the input stay 0.
        const std::size_t overlap = n - lag;
        double cross = 0.0, head = 0.0, tail = 0.0;
        const double* ys = xs + lag;
        for (std::size_t i = 0; i < overlap; ++i) {
            cross += xs[i] * ys[i];
            head += xs[i] * xs[i];
            tail += ys[i] * ys[i];
        }
        ac[lag] = cross / std::max(std::sqrt(head * tail), 1e-9);
    }
    return ac;
}

// Expects all kAcLength values. Every local peak among the searched lags is scored by its own
// height, the support at twice and three times the lag, and its closeness to the prior tempo if
// one is given.
std::optional<PeriodChoice> choose_period(std::span<const double> ac, std::optional<float> tempo_prior) {
    struct Candidate {
        std::size_t lag;
        double score;
    };
    std::vector<Candidate> candidates;
    const double fps_min = kOnsetFps * 60.0;
    for (std::size_t p = kLagMin; p <= kLagMax; ++p) {
        // The lowest lag is compared with 0 rather than with the value at lag 21, which is not
        // part of the search.
        const double left = p == kLagMin ? 0.0 : ac[p - 1];
        if (!(left <= ac[p] && ac[p + 1] <= ac[p])) continue;
        // A lag rounded by up to half a frame is off by up to 1 frame when doubled and 1.5 when
        // tripled, hence the neighbours of one and two frames.
        const double m2 = std::max({-1.0, ac[2 * p - 1], ac[2 * p], ac[2 * p + 1]});
        const double m3 = std::max({-1.0, ac[3 * p - 2], ac[3 * p - 1], ac[3 * p], ac[3 * p + 1], ac[3 * p + 2]});
        double prior = 0.0;
        if (tempo_prior) {
            const double ratio = std::log((fps_min / static_cast<double>(p)) / static_cast<double>(*tempo_prior)) / 0.08;
            // Adds 0.3 for an exact match and about 0.11 when the tempos differ by 0.08 in
            // logarithm; an octave away the bonus is practically zero.
            prior = 0.3 * std::exp(-(ratio * ratio));
        }
        candidates.push_back({p, prior + ((ac[p] + 0.35 * m2) + 0.15 * m3)});
    }
    if (candidates.empty()) return std::nullopt;
    double best = candidates[0].score;
    for (const auto& c : candidates) best = std::max(best, c.score);
    for (const auto& c : candidates) {
        const std::size_t p = c.lag;
        // Candidates are in ascending lag order, so the fastest tempo within 90 % of the best
        // score wins: with 1.30 at lag 43 and 1.40 at lag 86 the limit is 1.26, and lag 43 is
        // taken. A weak correlation rules a candidate out whatever its score.
        if (!(c.score >= 0.9 * best && ac[p] >= 0.15)) continue;
        const double den = (ac[p - 1] - 2.0 * ac[p]) + ac[p + 1];
        double d = 0.0;
        if (std::fabs(den) > 1e-9) d = std::clamp(0.5 * (ac[p - 1] - ac[p + 1]) / den, -0.5, 0.5);
        return PeriodChoice{p, static_cast<double>(p) + d, ac[p]};
    }
    return std::nullopt;
}

double period_in_tempo_range(double period) {
    // Zero stays zero when doubled and infinity stays infinite when halved, so the loops below
    // would not end for them.
    if (!(period > 0.0) || !std::isfinite(period)) return period;
    while (period > kMaxPeriod) period /= 2.0;
    while (period < kMinPeriod) period *= 2.0;
    return period;
}

// For each frame, finds the best total of onset strengths over a chain of beats ending there, less
// a cost for uneven spacing, and then follows the links back from the best frame. The period must
// be positive and finite.
std::vector<std::size_t> beat_path(std::span<const double> onsets, double period) {
    const auto n = static_cast<std::ptrdiff_t>(onsets.size());
    const auto w_hi = static_cast<std::ptrdiff_t>(1.25 * period);
    const auto w_lo = static_cast<std::ptrdiff_t>(0.75 * period);
    // The transition cost depends on the distance alone: one logarithm per distance.
    std::vector<double> penalty(static_cast<std::size_t>(std::max<std::ptrdiff_t>(w_hi, 0)) + 1, 0.0);
    // Distances run from just above 0.75 to 1.25 periods: for a period of 43 that is 33 to 53
    // frames. A step 10 % too long costs about 0.9, close to a full-strength onset.
    for (std::ptrdiff_t d = w_lo + 1; d <= w_hi; ++d) {
        const double l = std::log(static_cast<double>(d) / period);
        penalty[static_cast<std::size_t>(d)] = 100.0 * (l * l);
    }
    constexpr std::ptrdiff_t kNone = -1;
    std::vector<double> cum(onsets.size());
    std::vector<std::ptrdiff_t> back(onsets.size(), kNone);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // Starting at 0 means a predecessor is linked only if its total exceeds its cost;
        // otherwise the frame begins a new chain.
        double best = 0.0;
        std::ptrdiff_t from = kNone;
        const std::ptrdiff_t j_end = std::max<std::ptrdiff_t>(i - w_lo, 0);
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(i - w_hi, 0); j < j_end; ++j) {
            const double candidate = cum[static_cast<std::size_t>(j)] - penalty[static_cast<std::size_t>(i - j)];
            if (candidate > best) {
                best = candidate;
                from = j;
            }
        }
        cum[static_cast<std::size_t>(i)] = onsets[static_cast<std::size_t>(i)] + best;
        back[static_cast<std::size_t>(i)] = from;
    }
    std::vector<std::size_t> path;
    // The chain ends at the highest total, which need not be the last frame. The links lead
    // backwards, so the path is reversed afterwards.
    auto last = argmax_by_total_order(cum);
    if (!last) return path;
    for (std::ptrdiff_t f = static_cast<std::ptrdiff_t>(*last); f != kNone; f = back[static_cast<std::size_t>(f)])
        path.push_back(static_cast<std::size_t>(f));
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace beat_tracking_detail

std::optional<BeatMap> track_beats(std::span<const float> envelope, std::optional<float> tempo_prior) {
    using namespace beat_tracking_detail;
    if (envelope.size() < kMinOnsetFrames) return std::nullopt;
    const std::vector<double> onsets = normalise_onsets(envelope);
    if (onsets.empty()) return std::nullopt;
    const std::vector<double> ac = onset_autocorrelation(onsets);
    const auto choice = choose_period(ac, tempo_prior);
    if (!choice) return std::nullopt;

    // The period's octave is chosen so that the beats and the tempo both keep the range: the
    // refined period may lie half a frame past the searched lags, and the path's own spacing
    // may drift past the range's ends; the beats are then tracked again an octave away.
    double period = period_in_tempo_range(choice->period);
    std::vector<std::size_t> frames;
    std::vector<double> times;
    float bpm_t = 0.0f;
    auto in_range = [](float bpm) { return bpm >= static_cast<float>(kMinBpm) && bpm <= static_cast<float>(kMaxBpm); };
    // Runs at most twice. A mean tempo below the range halves the measured gap for the second
    // pass, one above it doubles the gap; if the result is still outside, the check after the loop
    // gives up.
    for (int attempt = 0;; ++attempt) {
        frames = beat_path(onsets, period);
        if (frames.size() < kMinBeats) return std::nullopt;
        times = beat_frames_to_times(frames, onsets, kOnsetFps);
        const double gap = (times.back() - times.front()) / static_cast<double>(frames.size() - 1);
        bpm_t = static_cast<float>(60.0 / gap);
        if (in_range(bpm_t) || attempt == 1) break;
        // The beats ran outside the range: track them again at the octave of their own period.
        period = gap * kOnsetFps * (bpm_t < static_cast<float>(kMinBpm) ? 0.5 : 2.0);
    }
    // The tempo implied by the period that the last pass was given, for comparison with the tempo
    // its beats really have.
    const auto bpm_p = static_cast<float>(kOnsetFps * 60.0 / period);
    if (!in_range(bpm_t) || !in_range(bpm_p)) return std::nullopt;
    BeatMap map;
    map.times = std::move(times);

    const double count = static_cast<double>(frames.size());
    const double c1 = std::clamp(choice->ac / 0.6, 0.0, 1.0);
    const double strong = static_cast<double>(count_strong_beats(frames, onsets));
    // A correlation of 0.45 gives c1 = 0.75; with 90 strong beats out of 100 the confidence is
    // 0.225 + 0.63 = 0.855.
    float confidence = static_cast<float>(std::clamp(0.3 * c1 + 0.7 * strong / count, 0.0, 1.0));

    const float diff = std::fabs(bpm_t / bpm_p - 1.0f);
    map.bpm = bpm_t;
    // When the two tempos differ by more than 2 %, the beats did not follow the period. 124
    // against 120 BPM is 3.3 %, so 120 is reported and the confidence is held to 0.5, below the
    // 0.65 that syncing needs.
    if (diff > 0.02f) {
        map.bpm = bpm_p;
        confidence = std::min(confidence, 0.5f);
    }
    map.confidence = confidence;
    // A mean tempo in range does not ensure that each single gap is, so the finished map must pass
    // the full rules as well.
    if (!beat_map_is_valid(map)) return std::nullopt;
    return map;
}

}  // namespace qv
