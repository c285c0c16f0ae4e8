#include "beats/beat_tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace beat_tracking_detail;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TbpmPrior, TextIsReadWhole) {
    struct Case {
        const char* text;
        std::optional<float> prior;
    };
    const Case cases[] = {
        {"128", 128.0f},   {"128.5", 128.5f}, {"+96", 96.0f},      {"1.2e2", 120.0f},  {".5", 0.5f},
        {"5.", 5.0f},      {" 128", {}},      {"128 ", {}},        {"0", {}},          {"-120", {}},
        {"NaN", {}},       {"inf", {}},       {"Infinity", {}},    {"", {}},           {"+-5", {}},
        {"12a", {}},       {"0x10", {}},      {"1e50", {}},        {"1e-50", {}},      {"nan(1)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tbpm_prior_from_text(c.text), c.prior);
    }
}

TEST(ArgmaxByTotalOrder, LastOfTheLargestUnderTheTotalOrder) {
    EXPECT_EQ(argmax_by_total_order(std::vector<double>{}), std::nullopt);
    EXPECT_EQ(argmax_by_total_order(std::vector<double>{1.0, 3.0, 2.0, 3.0, 0.5}), 3u);
    EXPECT_EQ(argmax_by_total_order(std::vector<double>{-0.0, 0.0, -0.0}), 1u);  // +0 above −0
    EXPECT_EQ(argmax_by_total_order(std::vector<double>{kInf, kNaN, 1.0}), 1u);   // +NaN above +inf
    EXPECT_EQ(argmax_by_total_order(std::vector<double>{-kNaN, -kInf}), 1u);      // −NaN below all
}

TEST(BeatTimes, ParabolaRefinesInnerFramesOnly) {
    const std::vector<double> onsets = {1.0, 0.0, 1.0, 2.0, 0.0, 3.0};
    const std::vector<std::size_t> frames = {0, 3, 5};
    const auto times = beat_frames_to_times(frames, onsets, 10.0);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_DOUBLE_EQ(times[0], 0.0);  // first frame: never refined
    // Frame 3: neighbours 1 and 0 around 2: den = (1 − 4) + 0 = −3, offset = 0.5 × 1 / −3.
    EXPECT_DOUBLE_EQ(times[1], (3.0 - 1.0 / 6.0) / 10.0);
    EXPECT_DOUBLE_EQ(times[2], 0.5);  // last frame
    // A flat top has no parabola; the offset is limited to half a frame.
    EXPECT_DOUBLE_EQ(beat_frames_to_times(std::vector<std::size_t>{1}, std::vector<double>{1, 1, 1}, 10.0)[0], 0.1);
    EXPECT_DOUBLE_EQ(beat_frames_to_times(std::vector<std::size_t>{1}, std::vector<double>{0, 0.1, 5}, 10.0)[0], 0.05);
    EXPECT_EQ(count_strong_beats(std::vector<std::size_t>{0, 3, 5, 9}, std::vector<double>{0.2, 0, 0, 0.21, 0, 3}), 2u);
}

// An autocorrelation with the given values at some lags and 0 elsewhere.
std::vector<double> ac_with(std::initializer_list<std::pair<std::size_t, double>> values) {
    std::vector<double> ac(3 * 129 + 3, 0.0);
    for (auto [lag, v] : values) ac[lag] = v;
    return ac;
}

TEST(PeriodChoice, CandidatesScoresAndTheShorterLag) {
    // Lags 40 and 80 score within 10 % of each other: the shorter lag (faster tempo) wins.
    auto ac = ac_with({{40, 0.5}, {80, 0.52}});
    auto choice = choose_period(ac, std::nullopt);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->lag, 40u);
    EXPECT_DOUBLE_EQ(choice->period, 40.0);  // symmetric neighbours: no refinement

    // The best score but ac 0.14: never chosen; with no other candidate there is none.
    EXPECT_FALSE(choose_period(ac_with({{60, 0.14}}), std::nullopt));
    choice = choose_period(ac_with({{60, 0.14}, {61, 0.0}, {90, 0.13}, {100, 0.15}}), std::nullopt);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->lag, 100u);

    // A prior at the tempo of lag 40 (129.2 BPM) adds 0.3 and decides between two peaks far apart.
    ac = ac_with({{40, 0.3}, {100, 0.5}});
    EXPECT_EQ(choose_period(ac, std::nullopt)->lag, 100u);
    EXPECT_EQ(choose_period(ac, static_cast<float>(kOnsetFps * 60.0 / 40.0))->lag, 40u);
    // At half the tempo it adds practically nothing.
    EXPECT_EQ(choose_period(ac, static_cast<float>(kOnsetFps * 60.0 / 80.0))->lag, 100u);

    // Refinement: the parabola through the neighbours.
    choice = choose_period(ac_with({{49, 0.2}, {50, 0.6}, {51, 0.4}}), std::nullopt);
    ASSERT_TRUE(choice);
    EXPECT_DOUBLE_EQ(choice->period, 50.0 + 0.5 * (0.2 - 0.4) / ((0.2 - 1.2) + 0.4));
}

TEST(PeriodChoice, RefinedPeriodMovesByOctavesIntoTheTempoRange) {
    // Best lag 129 leaning towards 130: the refinement gives 129.5 frames (39.9 BPM), which the
    // beats then use at half the period.
    auto choice = choose_period(ac_with({{128, 0.2}, {129, 0.6}, {130, 0.6}}), std::nullopt);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->lag, 129u);
    EXPECT_DOUBLE_EQ(choice->period, 129.5);
    EXPECT_DOUBLE_EQ(period_in_tempo_range(129.5), 64.75);
    // And lag 22 leaning towards 21 at the fast end (lag 21 is no candidate, but its value
    // refines lag 22): 21.5 frames, which the beats use at twice the period.
    choice = choose_period(ac_with({{21, 0.7}, {22, 0.6}, {23, 0.3}, {44, 0.5}}), std::nullopt);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->lag, 22u);
    EXPECT_DOUBLE_EQ(choice->period, 21.5);
    EXPECT_DOUBLE_EQ(period_in_tempo_range(21.5), 43.0);
    // Inside the range, and at its very ends, nothing moves.
    for (double p : {kOnsetFps * 60.0 / 240.0, 43.0, kOnsetFps * 60.0 / 40.0}) EXPECT_DOUBLE_EQ(period_in_tempo_range(p), p);
}

// An envelope with a pulse every `period` frames (fractional periods spread over two frames).
std::vector<float> pulse_envelope(double period, std::size_t frames, double first = 10.0) {
    std::vector<float> env(frames, 0.05f);
    for (double at = first; at + 1 < static_cast<double>(frames); at += period) {
        const auto f = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(f);
        env[f] += static_cast<float>(4.0 * (1.0 - frac));
        env[f + 1] += static_cast<float>(4.0 * frac);
    }
    return env;
}

TEST(TrackBeats, ShortSilentAndSteadyEnvelopes) {
    EXPECT_FALSE(track_beats(pulse_envelope(43.0, 688), std::nullopt));
    EXPECT_TRUE(track_beats(pulse_envelope(43.0, 689), std::nullopt));
    EXPECT_FALSE(track_beats(std::vector<float>(5000, 0.0f), std::nullopt));
    EXPECT_FALSE(track_beats(std::vector<float>(5000, 1.0f), std::nullopt));  // nothing above the local mean
}

TEST(TrackBeats, PulsesGiveTheirTempoAndTimes) {
    // 120 BPM: 43.066 frames per beat.
    const double period = kOnsetFps * 60.0 / 120.0;
    const auto env = pulse_envelope(period, 6000);
    auto map = track_beats(env, std::nullopt);
    ASSERT_TRUE(map);
    EXPECT_NEAR(map->bpm, 120.0, 0.05);
    EXPECT_FLOAT_EQ(map->confidence, 1.0f);
    ASSERT_GE(map->times.size(), 130u);
    for (std::size_t i = 0; i < map->times.size(); ++i) {
        const double truth = (10.0 + period * static_cast<double>(i)) / kOnsetFps;
        EXPECT_NEAR(map->times[i], truth, 0.012) << i;
    }
}

// Pulses just outside the tempo range: the map is an octave of them, and its tempo is the tempo
// of its own beats.
TEST(TrackBeats, TemposPastTheRangeGiveAnOctaveWhoseBeatsKeepTheTempo) {
    struct Case {
        double period;    // frames between pulses
        double octave;    // the map's beats per pulse
    };
    // 129.3 and 129.4 frames: 39.97 and 39.94 BPM, best lag 129 refined past the range; 20.8 and
    // 21.2: 248 and 244 BPM, faster than the fastest lag.
    for (const Case& c : {Case{129.3, 2.0}, Case{129.4, 2.0}, Case{20.8, 0.5}, Case{21.2, 0.5}}) {
        SCOPED_TRACE(c.period);
        const auto map = track_beats(pulse_envelope(c.period, 9000), std::nullopt);
        ASSERT_TRUE(map);
        EXPECT_TRUE(beat_map_is_valid(*map));
        const double played = kOnsetFps * 60.0 / c.period;
        EXPECT_NEAR(map->bpm / played, c.octave, 0.01 * c.octave);
        const double spacing = (map->times.back() - map->times.front()) / static_cast<double>(map->times.size() - 1);
        EXPECT_NEAR(map->bpm * spacing / 60.0, 1.0, 0.001);
    }
}

TEST(TrackBeats, BeatPathLinksOnlyWithinItsWindow) {
    // Pulses 20 frames apart with a period of 40: a neighbour 20 frames back lies outside the
    // window (30, 50], so the path takes every other pulse.
    std::vector<double> onsets(200, 0.0);
    for (std::size_t f = 0; f < 200; f += 20) onsets[f] = 1.0;
    EXPECT_EQ(beat_path(onsets, 40.0), (std::vector<std::size_t>{20, 60, 100, 140, 180}));
    // Frames 20, 60 (linked to 20 at no cost) and 90 (nothing to link to) all score 1: the
    // latest of them ends the path.
    std::vector<double> two(100, 0.0);
    two[20] = two[90] = 1.0;
    EXPECT_EQ(beat_path(two, 40.0), (std::vector<std::size_t>{90}));
}

}  // namespace
}  // namespace qv
