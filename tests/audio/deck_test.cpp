/*
 * Checks how a deck turns interleaved samples into stereo frames: exact at rate one without auto
 * gain, interpolated at other rates, silent where a sample is corrupt, and scaled by a gain that
 * glides toward a loudness target. The tests build decks over sample lists or generated tracks,
 * pull frames with `next_frame`, where an empty result marks the end, and then read the deck's
 * public fields. One test goes through a real float WAV file and the real audio layers, and
 * another uses fake layers to see what `open_deck` passes on. Each test makes its own decks, so
 * their order does not matter.
 */
#include "audio/deck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "audio/support/fakes.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::SampleList;

// With no duration given, the deck cannot tell its remaining time, which one test below relies on.
Deck list_deck(std::vector<float> samples, float ratio = 1.0f, std::optional<TimeSpan> duration = std::nullopt) {
    return Deck("/a.wav", 1, std::nullopt, ratio, duration, std::make_unique<SampleList>(std::move(samples)));
}

// The limit ends the loop for a deck that never runs out, so exactly `limit` frames back need not
// mean that the deck has ended.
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
    // The squared index makes the wave ever faster, so a shifted frame or swapped channels would
    // show up as unequal values.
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
        // Must hold before the loop, which indexes `want` by the number of frames received.
        ASSERT_EQ(frames.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].left, c.want[i].first) << c.name;
            EXPECT_EQ(frames[i].right, c.want[i].second) << c.name;
        }
    }
}

TEST(Deck, CorruptSamplesPlayAsSilenceAndLeaveTheLoudnessFinite) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Each value once as a whole frame read in one go, once as a lone last sample (read alone).
    for (float bad : {nan, inf, -inf, 1e20f, -1e20f, 3e38f, -3e38f, 17.0f}) {
        SCOPED_TRACE(::testing::Message() << "sample " << bad);
        // Seven samples make four frames: (0.5, bad), (bad, 0.25), (0.25, 0.25) and a lone bad one
        // that is repeated on the right, so both sides of the last are silent. The good samples
        // are only tested for being above zero, because the auto gain scales them.
        Deck deck = list_deck({0.5f, bad, bad, 0.25f, 0.25f, 0.25f, bad});
        auto frames = pull_all(deck, /*auto_gain=*/true);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_GT(frames[0].left, 0.0f);
        EXPECT_EQ(frames[0].right, 0.0f);
        EXPECT_EQ(frames[1].left, 0.0f);
        EXPECT_GT(frames[1].right, 0.0f);
        EXPECT_EQ(frames[3].left, 0.0f);
        EXPECT_EQ(frames[3].right, 0.0f);
        EXPECT_TRUE(std::isfinite(deck.level));
        EXPECT_TRUE(std::isfinite(deck.slow_power));
        EXPECT_TRUE(std::isfinite(deck.gain));
    }
    // Loud but plausible values (overs of a float master) pass unchanged.
    Deck loud = list_deck({16.0f, -16.0f, 1.5f, -3.0f});
    // 16.0 passes while 17.0 is silenced above, so the limit lies between them and 16.0 itself is
    // still accepted.
    auto frames = pull_all(loud);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].left, 16.0f);
    EXPECT_EQ(frames[0].right, -16.0f);
    EXPECT_EQ(frames[1].right, -3.0f);
}

// One huge sample early in a track must not leave the deck silent for the rest of it: the auto
// gain still settles where it would without the sample.
TEST(Deck, AHugeSampleDoesNotSilenceTheRestOfTheTrack) {
    for (float huge : {1e20f, 3e38f}) {
        auto clean = test::sine(0.1f, 441.0);
        auto spiked = [&](std::uint64_t i) {
            auto f = clean(i);
            // One second in, a frame with only its left side spoiled is followed by one with both
            // sides spoiled.
            if (i == 44'100) f.first = huge;
            if (i == 44'101) f = {huge, -huge};
            return f;
        };
        Deck deck = test::make_deck({spiked, 44'100 * 30, std::nullopt, std::nullopt, std::nullopt}, 1);
        float loudest_late = 0.0f;
        for (std::uint64_t i = 0; i < 44'100 * 30 - 1; ++i) {
            auto f = deck.next_frame(true);
            ASSERT_TRUE(f);
            ASSERT_TRUE(std::isfinite(f->left) && std::isfinite(f->right)) << i;
            if (i > 44'100 * 29) loudest_late = std::max(loudest_late, std::fabs(f->left));
        }
        // A sine of amplitude 0.1 has a mean power of 0.1 * 0.1 / 2 = 0.005, so the gain settles
        // near 0.13 / 0.0707 = 1.84 and the loudest late sample near 0.184.
        EXPECT_NEAR(deck.gain, 0.13f / std::sqrt(0.005f), 0.05f) << huge;
        EXPECT_NEAR(loudest_late, 0.1f * deck.gain, 0.01f) << huge;
        EXPECT_LT(deck.level, 0.01f) << huge;
    }
}

// A 32-bit float WAV file (format tag 3), stereo at 44,100 Hz.
void write_float_wav(const std::filesystem::path& path, const std::vector<float>& interleaved) {
    std::string bytes;
    // Copies the bytes as they lie in memory. WAV numbers are little-endian, so the machine has to
    // be as well.
    auto put = [&](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
    auto u32 = [&](std::uint32_t v) { put(&v, 4); };
    auto u16 = [&](std::uint16_t v) { put(&v, 2); };
    const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 4);
    put("RIFF", 4);
    // The size counts everything after this field: 4 bytes for \"WAVE\", 24 for the format chunk
    // with its header, 8 for the data header, 36 in all, plus the samples.
    u32(36 + data_bytes);
    put("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(44'100);
    // Bytes per second: two channels of 4 bytes make 8 bytes per frame.
    u32(44'100 * 8);
    u16(8);
    u16(32);
    put("data", 4);
    u32(data_bytes);
    put(interleaved.data(), data_bytes);
    qv::testing::write_all(path, bytes);
}

TEST(Deck, HugeSamplesOfARealFloatWavFileLeaveTheDeckPlaying) {
    const auto dir = qv::testing::fresh_temp_dir("deck");
    const auto path = dir / "spike.wav";
    std::vector<float> samples;
    for (int i = 0; i < 44'100 * 3; ++i) {
        const float v = 0.1f * std::sin(2.0f * 3.14159265f * 441.0f * static_cast<float>(i) / 44'100.0f);
        samples.insert(samples.end(), {v, v});
    }
    // Frame n has its left sample at 2 * n and its right one at 2 * n + 1, so the spikes sit half
    // a second in: left only at frame 22,050, both sides at the next.
    samples[2 * 22'050] = 1e20f;
    samples[2 * 22'051] = 3e38f;
    samples[2 * 22'051 + 1] = -3e38f;
    write_float_wav(path, samples);

    auto layers = real_audio_layers();
    auto deck = open_deck(*layers, path, 1, std::nullopt, 1.0f);
    ASSERT_TRUE(deck) << deck.error();
    std::size_t n = 0;
    float loudest_last_second = 0.0f;
    while (auto f = deck->next_frame(true)) {
        ASSERT_TRUE(std::isfinite(f->left) && std::isfinite(f->right)) << "frame " << n;
        // The clean signal reaches about 0.1 * 1.84 = 0.18, so a value above 1 could only come
        // from a spike getting through.
        ASSERT_LE(std::fabs(f->left), 1.0f) << "frame " << n;
        if (n >= 44'100 * 2) loudest_last_second = std::max(loudest_last_second, std::fabs(f->left));
        ++n;
    }
    EXPECT_EQ(n, 44'100u * 3);
    EXPECT_TRUE(std::isfinite(deck->slow_power));
    EXPECT_TRUE(std::isfinite(deck->gain));
    EXPECT_GT(loudest_last_second, 0.1f);  // still playing, with the auto gain above 1
    std::filesystem::remove_all(dir);
}

TEST(Deck, FractionalRateInterpolatesBetweenInputFrames) {
    // Left input is the frame number (in sixteenths, to stay a plausible sample value), so an
    // interpolated output shows its read position.
    std::vector<float> samples;
    // The largest value is 199 / 16 = 12.4, below the 16.0 that is known to pass unchanged.
    for (int i = 0; i < 200; ++i) samples.insert(samples.end(), {static_cast<float>(i) / 16.0f, 0.0f});
    Deck deck = list_deck(samples, 1.04f);
    auto frames = pull_all(deck);
    ASSERT_GE(frames.size(), 100u);
    // Output frame 50 is read at 50 * 1.04 = 52 and so carries 52 / 16 = 3.25.
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(frames[i].left * 16.0, 1.04 * static_cast<double>(i), 1e-3) << i;
    // 200 input frames at 1.04 per output frame: the last output sits at or before input 199.
    EXPECT_NEAR(static_cast<double>(frames.size()), 199.0 / 1.04 + 1.0, 1.0);
    EXPECT_LE(frames.back().left * 16.0f, 199.0f);
}

TEST(Deck, PositionAndRemainingTime) {
    auto spec = test::track_of_secs(10.0);
    Deck deck = test::make_deck(spec, 1);
    // Position advances with the input read: 44,100 output frames at 1.04 cover 1.04 s of the
    // track. The 8.96 s left are divided by the same rate, since they play faster, which gives
    // about 8.62 s.
    deck.rate = 1.04f;  // base rate stays 1.0
    for (int i = 0; i < 44'100; ++i) ASSERT_TRUE(deck.next_frame(false));
    EXPECT_NEAR(deck.position_secs(), 1.04, 1e-6);
    ASSERT_TRUE(deck.remaining_time().has_value());
    EXPECT_NEAR(*deck.remaining_time(), (10.0 - 1.04) / 1.04, 1e-5);

    Deck unknown = list_deck({0.1f, 0.1f});
    EXPECT_FALSE(unknown.remaining_time().has_value());

    Deck past = test::make_deck(test::track_of_secs(1.0), 2);
    // Puts the deck at 2 s of a 1 s track: the remaining time stops at zero and does not turn
    // negative.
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
    // The three cases cover the formula and both of its ends. A full-scale square has a power of 1
    // and would ask for 0.13, but the gain stays at 0.35; silence would ask for an endless gain
    // and is held at 2.5.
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
    // Thirty seconds are enough for the 541,001 frames pulled below, so the deck does not end
    // during the test.
    auto spec = test::track_of_secs(30.0, test::constant(0.0f));
    Deck deck = test::make_deck(spec, 1);
    for (int i = 0; i < 44'100 * 10; ++i) deck.next_frame(true);
    const float before = deck.gain;
    ASSERT_GT(before, 1.5f);
    // The first frame after switching off may move the gain by no more than 0.0001; a jump
    // straight to 1 would fail here.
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
    // The ratio sets both `base_rate` and `rate`; they differ only once something changes `rate`
    // later.
    auto deck = open_deck(layers, "/a.mp3", 7, 128.0f, 0.96f);
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->play_id, 7u);
    EXPECT_EQ(deck->bpm, 128.0f);
    EXPECT_EQ(deck->base_rate, 0.96f);
    EXPECT_EQ(deck->rate, 0.96f);
    EXPECT_EQ(deck->duration, TimeSpan::from_secs_f64(3.0));
    // The auto gain starts from these two values, so changing them alters the beginning of each
    // track.
    EXPECT_EQ(deck->slow_power, 0.01f);
    EXPECT_EQ(deck->gain, 1.0f);
    EXPECT_FALSE(deck->beat_map.has_value());
}

}  // namespace
}  // namespace qv
