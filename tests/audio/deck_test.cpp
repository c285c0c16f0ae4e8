#include "audio/deck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/support/fakes.h"

namespace qv {
namespace {

using test::SampleList;

Deck list_deck(std::vector<float> samples, float ratio = 1.0f, std::optional<TimeSpan> duration = std::nullopt) {
    return Deck("/a.wav", 1, std::nullopt, ratio, duration, std::make_unique<SampleList>(std::move(samples)));
}

std::vector<StereoFrame> pull_all(Deck& deck, bool auto_gain = false, std::size_t limit = 100'000) {
    std::vector<StereoFrame> out;
    while (out.size() < limit) {
        auto f = deck.next_frame(auto_gain);
        if (!f) break;
        out.push_back(*f);
    }
    return out;
}

TEST(Deck, RateOneWithoutAutoGainReproducesTheSamplesExactly) {
    std::vector<float> samples;
    for (int i = 0; i < 3'000; ++i) samples.push_back(std::sin(0.001f * static_cast<float>(i * i)));
    Deck deck = list_deck(samples);
    auto frames = pull_all(deck);
    ASSERT_EQ(frames.size(), 1'500u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].left, samples[2 * i]) << i;
        ASSERT_EQ(frames[i].right, samples[2 * i + 1]) << i;
    }
    EXPECT_TRUE(deck.ended);
    EXPECT_FALSE(deck.next_frame(false).has_value());  // never restarts
}

TEST(Deck, ShortAndOddSources) {
    struct Case {
        std::string name;
        std::vector<float> samples;
        std::vector<std::pair<float, float>> want;
    };
    std::vector<Case> cases = {
        {"no samples", {}, {}},
        {"one stereo frame", {0.5f, -0.25f}, {{0.5f, -0.25f}}},
        {"ends after a left sample: right repeats it", {0.1f, 0.2f, 0.3f}, {{0.1f, 0.2f}, {0.3f, 0.3f}}},
        {"a lone sample", {0.7f}, {{0.7f, 0.7f}}},
    };
    for (const auto& c : cases) {
        Deck deck = list_deck(c.samples);
        auto frames = pull_all(deck);
        ASSERT_EQ(frames.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].left, c.want[i].first) << c.name;
            EXPECT_EQ(frames[i].right, c.want[i].second) << c.name;
        }
    }
}

TEST(Deck, NonFiniteSamplesPlayAsSilence) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    Deck deck = list_deck({0.5f, nan, inf, -inf, 0.25f, 0.25f});
    auto frames = pull_all(deck, /*auto_gain=*/true);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_TRUE(std::isfinite(f.left) && std::isfinite(f.right));
    }
    EXPECT_FLOAT_EQ(frames[1].left, 0.0f);
    EXPECT_TRUE(std::isfinite(deck.level));
    EXPECT_TRUE(std::isfinite(deck.slow_power));
    EXPECT_TRUE(std::isfinite(deck.gain));
}

TEST(Deck, FractionalRateInterpolatesBetweenInputFrames) {
    // Left input is the frame number, so an interpolated output shows its read position.
    std::vector<float> samples;
    for (int i = 0; i < 200; ++i) samples.insert(samples.end(), {static_cast<float>(i), 0.0f});
    Deck deck = list_deck(samples, 1.04f);
    auto frames = pull_all(deck);
    ASSERT_GE(frames.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(frames[i].left, 1.04 * static_cast<double>(i), 1e-3) << i;
    // 200 input frames at 1.04 per output frame: the last output sits at or before input 199.
    EXPECT_NEAR(static_cast<double>(frames.size()), 199.0 / 1.04 + 1.0, 1.0);
    EXPECT_LE(frames.back().left, 199.0f);
}

TEST(Deck, PositionAndRemainingTime) {
    auto spec = test::track_of_secs(10.0);
    Deck deck = test::make_deck(spec, 1);
    deck.rate = 1.04f;  // base rate stays 1.0
    for (int i = 0; i < 44'100; ++i) ASSERT_TRUE(deck.next_frame(false));
    EXPECT_NEAR(deck.position_secs(), 1.04, 1e-6);
    ASSERT_TRUE(deck.remaining_time().has_value());
    EXPECT_NEAR(*deck.remaining_time(), (10.0 - 1.04) / 1.04, 1e-5);

    Deck unknown = list_deck({0.1f, 0.1f});
    EXPECT_FALSE(unknown.remaining_time().has_value());

    Deck past = test::make_deck(test::track_of_secs(1.0), 2);
    past.frames = 88'200;
    EXPECT_EQ(past.remaining_time(), 0.0f);
}

TEST(Deck, AutoGainTargets) {
    struct Case {
        std::string name;
        test::FrameFn fn;
        float want;
        float tolerance;
    };
    std::vector<Case> cases = {
        {"sine 0.1", test::sine(0.1f, 441.0), 0.13f / std::sqrt(0.005f), 0.03f},
        {"full-scale square", [](std::uint64_t i) { float v = (i / 50) % 2 ? 1.0f : -1.0f; return std::pair{v, v}; },
         0.35f, 0.01f},
        {"silence", test::constant(0.0f), 2.5f, 0.015f},
    };
    for (auto& c : cases) {
        // 40 s: many time constants of the power mean and the gain glide. In 32-bit steps the
        // glide stalls about 0.012 short of 2.5, where one step is below half a unit in the last place.
        auto spec = test::TrackSpec{c.fn, 44'100 * 40, std::nullopt, std::nullopt, std::nullopt};
        Deck deck = test::make_deck(spec, 1);
        for (std::uint64_t i = 0; i < spec.frames - 1; ++i) ASSERT_TRUE(deck.next_frame(true));
        EXPECT_NEAR(deck.gain, c.want, c.tolerance) << c.name;
    }
}

TEST(Deck, AutoGainOffGlidesBackWithoutAJump) {
    auto spec = test::track_of_secs(30.0, test::constant(0.0f));
    Deck deck = test::make_deck(spec, 1);
    for (int i = 0; i < 44'100 * 10; ++i) deck.next_frame(true);
    const float before = deck.gain;
    ASSERT_GT(before, 1.5f);
    deck.next_frame(false);
    EXPECT_NEAR(deck.gain, before, 1e-4f);
    for (int i = 0; i < 100'000; ++i) deck.next_frame(false);
    // one time constant of 100,000 frames
    EXPECT_NEAR(deck.gain - 1.0f, (before - 1.0f) * std::exp(-1.0f), 0.02f);
}

TEST(Deck, OpenDeckPassesTheLayerTextOn) {
    test::FakeLayers layers;
    auto missing = open_deck(layers, "/nowhere.mp3", 1, std::nullopt, 1.0f);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    layers.tracks["/a.mp3"] = test::track_of_secs(3.0);
    auto deck = open_deck(layers, "/a.mp3", 7, 128.0f, 0.96f);
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->play_id, 7u);
    EXPECT_EQ(deck->bpm, 128.0f);
    EXPECT_EQ(deck->base_rate, 0.96f);
    EXPECT_EQ(deck->rate, 0.96f);
    EXPECT_EQ(deck->duration, TimeSpan::from_secs_f64(3.0));
    EXPECT_EQ(deck->slow_power, 0.01f);
    EXPECT_EQ(deck->gain, 1.0f);
    EXPECT_FALSE(deck->beat_map.has_value());
}

}  // namespace
}  // namespace qv
