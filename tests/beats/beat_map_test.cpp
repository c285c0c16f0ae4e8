/*
 * Checks four queries on a beat map: whether its values are acceptable, whether a cached one fits
 * a given duration, which beat comes next, and where a time falls between two beats. Most cases
 * start from good_map(), an evenly spaced map that passes the rules, and change one property, so a
 * failure points at a single rule. Expected phases and periods are computed from the same time
 * list that is handed in, not from fixed decimals.
 */
#include "beats/beat_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults put beats 0.5 s apart, which matches 120 BPM; grid(10) runs from 0.0 to 4.5. Each
// time is computed from its index, so no rounding error builds up over long lists.
std::vector<double> grid(std::size_t count, double first = 0.0, double step = 0.5) {
    std::vector<double> t(count);
    for (std::size_t i = 0; i < count; ++i) t[i] = first + step * static_cast<double>(i);
    return t;
}

BeatMap good_map() { return BeatMap{120.0f, 0.9f, grid(10)}; }

struct ValidityCase {
    std::string name;
    BeatMap map;
    bool valid;
};

TEST(BeatMapValidity, RulesOneToFive) {
    // Puts a and b in front of six beats spaced 0.5 s apart, eight in all. That is the smallest
    // accepted count, so the result hangs on the first time and the first gap.
    auto head = [](double a, double b) {
        BeatMap m = good_map();
        m.times = {a, b};
        for (int i = 1; i <= 6; ++i) m.times.push_back(b + 0.5 * i);
        return m;
    };
    // The limits for tempo, confidence and gap are inclusive; the count may run from 8 to 199,999.
    // The gap comparison has no tolerance: 0.2 - 0.0 is exactly the double 0.2, while 1.2 - 1.0
    // comes out as 0.19999999999999996 and fails.
    std::vector<ValidityCase> cases = {
        {"good", good_map(), true},
        {"8 times", BeatMap{120.0f, 0.9f, grid(8)}, true},
        {"199999 times", BeatMap{120.0f, 0.9f, grid(199'999)}, true},
        {"7 times", BeatMap{120.0f, 0.9f, grid(7)}, false},
        {"200000 times", BeatMap{120.0f, 0.9f, grid(200'000)}, false},
        {"bpm 40", BeatMap{40.0f, 0.9f, grid(8)}, true},
        {"bpm 240", BeatMap{240.0f, 0.9f, grid(8)}, true},
        {"bpm 39.99", BeatMap{39.99f, 0.9f, grid(8)}, false},
        {"bpm 240.01", BeatMap{240.01f, 0.9f, grid(8)}, false},
        {"bpm NaN", BeatMap{static_cast<float>(kNaN), 0.9f, grid(8)}, false},
        {"bpm inf", BeatMap{static_cast<float>(kInf), 0.9f, grid(8)}, false},
        {"confidence 0", BeatMap{120.0f, 0.0f, grid(8)}, true},
        {"confidence 1", BeatMap{120.0f, 1.0f, grid(8)}, true},
        {"confidence -0.01", BeatMap{120.0f, -0.01f, grid(8)}, false},
        {"confidence 1.01", BeatMap{120.0f, 1.01f, grid(8)}, false},
        {"confidence NaN", BeatMap{120.0f, static_cast<float>(kNaN), grid(8)}, false},
        {"gap exactly 0.2", head(0.0, 0.2), true},
        {"gap exactly 2.0", head(0.0, 2.0), true},
        {"gap 1.0 to 1.2 is just below 0.2", head(1.0, 1.2), false},
        {"gap above 2.0", head(0.0, 2.001), false},
        {"equal times", head(1.0, 1.0), false},
        {"descending", head(1.0, 0.5), false},
        {"first time -0.0", head(-0.0, 0.5), true},
        {"first time -0.001", head(-0.001, 0.5), false},
        {"NaN time", head(kNaN, 0.5), false},
        {"infinite last time", [] { BeatMap m = good_map(); m.times.back() = kInf; return m; }(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beat_map_is_valid(c.map), c.valid) << c.name;
    }
}

TEST(BeatMapValidity, CachedMapsAlsoKeepTheDurationRule) {
    BeatMap m = good_map();  // last beat at 4.5 s
    struct Case {
        double duration;
        bool rejected;
    };
    // The last beat may lie up to one second past the duration: 4.5 <= 3.5 + 1 is kept, 4.5 > 3.49
    // + 1 is rejected. True means invalid here, the reverse of beat_map_is_valid.
    for (auto [duration, rejected] : {Case{3.5, false}, Case{3.49, true}, Case{100.0, false}, Case{kNaN, true}}) {
        EXPECT_EQ(cached_beat_map_is_invalid(duration, m), rejected) << duration;
    }
    EXPECT_TRUE(beat_map_is_valid(m));
    // A duration of 100 s is ample, so only the tempo can cause this rejection: the cached check
    // includes the general rules.
    BeatMap bad = m;
    bad.bpm = 300.0f;
    EXPECT_TRUE(cached_beat_map_is_invalid(100.0, bad));
}

TEST(NextBeatTime, LowerBoundOfTheTimes) {
    const std::vector<double> times = {1.0, 1.5, 2.0, 2.5};
    struct Case {
        double t;
        std::optional<double> want;
    };
    // A beat exactly at t counts as the next one, so 1.5 gives 1.5 and 1.6 gives 2.0. Negative
    // infinity gives nothing, although a bare lower bound would return 1.0.
    for (auto [t, want] : {Case{1.5, 1.5}, Case{0.0, 1.0}, Case{-5.0, 1.0}, Case{1.6, 2.0}, Case{2.5, 2.5},
                           Case{2.51, std::nullopt}, Case{kNaN, std::nullopt}, Case{kInf, std::nullopt},
                           Case{-kInf, std::nullopt}}) {
        EXPECT_EQ(next_beat_time(times, t), want) << t;
    }
    EXPECT_EQ(next_beat_time({}, 0.0), std::nullopt);
}

TEST(BeatPhase, PhaseAndPeriodAroundTheGrid) {
    // Ten beats with a gap that grows by 0.01 s each, so each period window is distinguishable.
    BeatMap m{120.0f, 0.9f, {}};
    double t = 10.0;
    for (int i = 0; i < 10; ++i) {
        m.times.push_back(t);
        t += 0.5 + 0.01 * i;
    }
    const auto& x = m.times;
    struct Case {
        std::string name;
        double t;
        std::optional<double> phase;
        double period;
    };
    // The period averages the gaps from two beats before the current interval to three beats after
    // its start, cut off at the ends of the list. On x[4] that is (13.71 - 11.01) / 5 = 0.54. The
    // last beat belongs to the interval that starts at x[8], so its window is x[6] to x[9]. At 9.9
    // the first gap of 0.5 is continued backwards: 1 - 0.1 / 0.5 = 0.8.
    std::vector<Case> cases = {
        {"on a middle beat", x[4], 0.0, (x[7] - x[2]) / 5},
        {"between fifth and sixth", x[4] + 0.25 * (x[5] - x[4]), 0.25, (x[7] - x[2]) / 5},
        {"on the last beat", x[9], 0.0, (x[9] - x[6]) / 3},
        {"on the first beat", x[0], 0.0, (x[3] - x[0]) / 3},
        {"0.1 s before the first beat continues the first interval", 9.9, 0.8, (x[3] - x[0]) / 3},
        {"2.5 s after the last beat", x[9] + 2.5, std::nullopt, 0},
        {"2.5 s before the first beat", 7.5, std::nullopt, 0},
        {"NaN", kNaN, std::nullopt, 0},
        {"infinity", kInf, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto got = beat_phase_at(m, c.t);
        ASSERT_EQ(got.has_value(), c.phase.has_value()) << c.name;
        if (!got) continue;
        EXPECT_NEAR(got->phase, *c.phase, 1e-9) << c.name;
        EXPECT_NEAR(got->period, c.period, 1e-12) << c.name;
        // The phase range is half open: a time on a beat is phase 0 of the next interval, not
        // phase 1 of the last.
        EXPECT_GE(got->phase, 0.0);
        EXPECT_LT(got->phase, 1.0);
    }
}

TEST(BeatPhase, NeedsAMapUsableForSync) {
    // Validity and usability for sync are separate: confidence 0.6 is valid but gives no phase,
    // while 0.65 is just enough.
    BeatMap low = good_map();
    low.confidence = 0.6f;
    EXPECT_TRUE(beat_map_is_valid(low));
    EXPECT_EQ(beat_phase_at(low, 1.0), std::nullopt);

    BeatMap edge = good_map();
    edge.confidence = 0.65f;
    EXPECT_TRUE(beat_phase_at(edge, 1.0).has_value());

    BeatMap seven = good_map();
    seven.times.resize(7);
    EXPECT_EQ(beat_phase_at(seven, 1.0), std::nullopt);

    BeatMap slow = good_map();
    slow.bpm = 30.0f;
    EXPECT_EQ(beat_phase_at(slow, 1.0), std::nullopt);

    // A gap outside 0.2..2.0 around t gives no phase even though the preconditions hold.
    BeatMap wide = good_map();
    // Moves the beats from 2.5 s onwards to 5.5 s and later. The gap after wide.times[4] = 2.0
    // becomes 3.5 s, and the queried time 3.0 lies inside it.
    for (std::size_t i = 5; i < wide.times.size(); ++i) wide.times[i] += 3.0;
    EXPECT_EQ(beat_phase_at(wide, wide.times[4] + 1.0), std::nullopt);
}

TEST(BeatPhase, RememberedPositionGivesTheSameAnswers) {
    BeatMap m{120.0f, 0.9f, {}};
    double b = 10.0;
    for (int i = 0; i < 40; ++i) {
        m.times.push_back(b);
        b += 0.45 + 0.002 * i;
    }
    const auto& x = m.times;
    // Walks forward frame by frame, jumps back, jumps far ahead, sits exactly on beats and
    // leaves the grid on both sides, with remembered values that may be stale or out of range.
    std::vector<double> ts;
    for (double t = 8.5; t < x.back() + 2.5; t += 1.0 / 441.0) ts.push_back(t);
    for (double t : {x[20], x[3], x[39], x[0], x[39] + 1.9, 7.0, x[12] + 1e-12, x[12] - 1e-12, x[30], kNaN, x[5]})
        ts.push_back(t);
    for (std::size_t start : {std::size_t{0}, std::size_t{17}, x.size(), x.size() + 5}) {
        // One variable serves the whole walk, so a position remembered for one time is offered for
        // the next, even after a jump. The starts include 40 and 45, which are no valid indexes
        // into 40 beats.
        std::size_t hint = start;
        for (double t : ts) {
            const auto plain = beat_phase_at(m, t);
            const auto kept = beat_phase_at(m, t, hint);
            ASSERT_EQ(plain.has_value(), kept.has_value()) << "t = " << t;
            if (!plain) continue;
            // Exact equality is intended: the hint may speed up the search but must not change a
            // single bit of the answer.
            EXPECT_EQ(plain->phase, kept->phase) << "t = " << t;
            EXPECT_EQ(plain->period, kept->period) << "t = " << t;
        }
    }
}

}  // namespace
}  // namespace qv
