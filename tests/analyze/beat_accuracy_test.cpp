// Beat analysis of seeded synthetic rhythms, written as real files in the accepted formats
// and read through the real decoder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analyze/analysis_worker.h"
#include "analyze/sample_pass.h"
#include "beats/beat_tracking.h"
#include "platform/audio_decoder.h"
#include "analyze/support/synth.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::Pattern;

struct Case {
    Pattern pattern;
    double bpm;
    const char* format;
    std::uint32_t seed;
};

// Beats within ±70 ms of a true beat, counted over both lists: every true beat needs a found
// beat near it and every found beat a true one.
struct Match {
    std::size_t good = 0;
    std::size_t total = 0;
};

Match match_beats(const std::vector<double>& truth, const std::vector<double>& found, double length) {
    auto near = [](const std::vector<double>& list, double t) {
        for (double x : list)
            if (std::fabs(x - t) <= 0.070) return true;
        return false;
    };
    Match m;
    for (double t : truth) {
        // A beat in the last 0.3 s has no onset window of its own left to be found by.
        if (t > length - 0.3) continue;
        ++m.total;
        if (near(found, t)) ++m.good;
    }
    for (double t : found) {
        ++m.total;
        if (near(truth, t)) ++m.good;
    }
    return m;
}

TEST(BeatAccuracy, SyntheticRhythmsInEveryFormat) {
    const auto dir = testing::fresh_temp_dir("accuracy");
    const double seconds = 30.0;
    const std::vector<Case> cases = {
        {Pattern::Clicks, 60.0, "wav", 1},   {Pattern::Kicks, 72.0, "flac", 2},  {Pattern::Kicks, 90.0, "mp3", 3},
        {Pattern::Clicks, 100.0, "m4a", 4},  {Pattern::Kicks, 110.0, "ogg", 5},  {Pattern::Kicks, 120.0, "wav", 6},
        {Pattern::Kicks, 128.0, "mp3", 7},   {Pattern::Clicks, 140.0, "flac", 8}, {Pattern::Kicks, 150.0, "m4a", 9},
        {Pattern::Kicks, 165.0, "mp3", 10},  {Pattern::Kicks, 174.0, "ogg", 11}, {Pattern::Clicks, 200.0, "wav", 12},
    };
    Match all;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bpm));
        const auto rhythm = test::make_rhythm(c.pattern, c.bpm, seconds, c.seed);
        const auto wav = dir / ("src" + std::to_string(c.seed) + ".wav");
        test::write_wav(wav, rhythm);
        const auto file = test::encode_as(wav, c.format, dir / ("t" + std::to_string(c.seed) + "." + c.format));
        ASSERT_FALSE(file.empty());
        const AnalysisResult r = analyze_track(file.string(), (dir / "cache").string(), true);
        ASSERT_FALSE(r.error) << *r.error;
        ASSERT_TRUE(r.beat_map);
        EXPECT_NEAR(*r.bpm, c.bpm, 0.05);
        const Match m = match_beats(rhythm.beats, r.beat_map->times, seconds);
        std::printf("%-5s %6.1f BPM: tempo %.3f confidence %.3f beats %zu/%zu within 70 ms\n", c.format, c.bpm,
                    *r.bpm, r.beat_map->confidence, m.good, m.total);
        // Clean synthetic beats: the grid matches the tempo and nearly every beat is strong.
        EXPECT_GE(r.beat_map->confidence, 0.9f);
        all.good += m.good;
        all.total += m.total;
    }
    EXPECT_GE(static_cast<double>(all.good), 0.99 * static_cast<double>(all.total));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The envelope of a file, as a beat batch computes it.
std::vector<float> envelope_of(const std::filesystem::path& file) {
    auto decoder = platform::AudioDecoder::open(file, platform::DecodeLayout::FirstChannel11025);
    EXPECT_TRUE(decoder.has_value());
    if (!decoder) return {};
    SamplePass pass(true);
    std::vector<float> buf(4096);
    while (std::size_t n = (*decoder)->read(buf)) pass.push(std::span<const float>(buf.data(), n));
    return pass.take_envelope();
}

// Cases pinned as the algorithm behaves, not as a listener would hear them.
TEST(BeatAccuracy, CharacterisationCases) {
    const auto dir = testing::fresh_temp_dir("character");
    // Kick on 1 and the "and" of 3, snare on 2 and 4: the bar's two halves differ, the
    // autocorrelation of two beats wins and the tempo comes out halved; the tag's tempo as a
    // prior pulls it to the played tempo.
    const auto groove_wav = dir / "groove.wav";
    test::write_wav(groove_wav, test::make_rhythm(Pattern::Groove, 96.0, 30.0, 21));
    const auto env = envelope_of(test::encode_as(groove_wav, "mp3", dir / "groove.mp3"));
    auto plain = track_beats(env, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_NEAR(plain->bpm, 48.0, 0.05);
    auto with_tag = track_beats(env, 96.0f);
    ASSERT_TRUE(with_tag);
    EXPECT_NEAR(with_tag->bpm, 96.0, 0.05);
    EXPECT_GE(with_tag->times.size(), 46u);
    auto with_half = track_beats(env, 48.0f);
    ASSERT_TRUE(with_half);
    EXPECT_NEAR(with_half->bpm, 48.0, 0.05);
    // The same through a file whose tag holds the tempo.
    const auto tagged = test::encode_as(groove_wav, "mp3", dir / "tagged.mp3", "-id3v2_version 3 -metadata TBPM=96");
    const AnalysisResult r = analyze_track(tagged.string(), (dir / "cache").string(), true);
    ASSERT_TRUE(r.bpm);
    EXPECT_NEAR(*r.bpm, 96.0, 0.05);

    // A steady tone: the frame-to-frame ripple of its spectrum (the tone's phase against the
    // hop, the 16-bit rounding) is periodic, and normalising by the 98th percentile turns it
    // into a fast, confident grid.
    const auto tone_wav = dir / "tone.wav";
    test::write_wav(tone_wav, test::make_tone(440.0, 20.0));
    auto tone = track_beats(envelope_of(tone_wav), std::nullopt);
    ASSERT_TRUE(tone);
    EXPECT_GT(tone->bpm, 200.0f);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Click tracks at the two ends of the tempo range: a map's tempo is always the tempo of its
// own beats (an octave of the played tempo when that lies outside the range), or there is no map.
TEST(BeatAccuracy, TempoRangeEndsKeepTheTempoOfTheBeats) {
    const auto dir = testing::fresh_temp_dir("range_ends");
    const double tempos[] = {39.6, 39.7, 39.8, 39.85, 39.9, 39.95, 40.0, 40.05, 40.1,
                             238.5, 239.0, 239.5, 240.0, 240.5, 241.0, 242.0, 244.0, 246.0, 248.0, 250.0};
    std::uint32_t seed = 100;
    std::size_t maps = 0;
    for (double played : tempos) {
        SCOPED_TRACE(std::to_string(played) + " BPM");
        const auto wav = dir / ("clicks" + std::to_string(seed) + ".wav");
        test::write_wav(wav, test::make_rhythm(Pattern::Clicks, played, 30.0, seed++, 0.4, 44'100, false));
        const auto map = track_beats(envelope_of(wav), std::nullopt);
        if (!map) {
            std::printf("%7.2f BPM: no map\n", played);
            continue;
        }
        ++maps;
        const double spacing = (map->times.back() - map->times.front()) / static_cast<double>(map->times.size() - 1);
        std::printf("%7.2f BPM: map %.3f BPM, beats at %.3f BPM, confidence %.3f, %zu beats\n", played, map->bpm,
                    60.0 / spacing, map->confidence, map->times.size());
        EXPECT_TRUE(beat_map_is_valid(*map));
        EXPECT_NEAR(map->bpm * spacing / 60.0, 1.0, 0.001);
        // Clean clicks: the map keeps the played tempo or one octave of it.
        const double ratio = map->bpm / played;
        EXPECT_TRUE(std::fabs(ratio - 1.0) < 0.01 || std::fabs(ratio - 2.0) < 0.02 || std::fabs(ratio - 0.5) < 0.005)
            << ratio;
    }
    std::printf("%zu maps of %zu click tracks\n", maps, std::size(tempos));
}

}  // namespace
}  // namespace qv
