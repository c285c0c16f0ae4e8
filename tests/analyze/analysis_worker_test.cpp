// One analysis job through the real decoder and the real cache.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analyze/analysis_cache.h"
#include "analyze/analysis_worker.h"
#include "analyze/support/synth.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(AnalyzeTrack, WaveformOfAKnownFixture) {
    const auto dir = testing::fresh_temp_dir("known");
    // 11,025 Hz mono: 640 runs of 220 samples, run i a square wave of amplitude (i % 64 + 1) / 64;
    // the decoder passes it through unchanged (16-bit values exact at these levels).
    test::Rhythm r;
    r.rate = 11'025;
    for (std::size_t i = 0; i < 640; ++i) {
        const float a = static_cast<float>(i % 64 + 1) / 64.0f * 0.5f;
        for (std::size_t k = 0; k < 220; ++k) r.left.push_back(k % 2 ? a : -a);
    }
    const auto wav = dir / "known.wav";
    test::write_wav(wav, r);

    const AnalysisResult res = analyze_track(wav.string(), (dir / "cache").string(), false);
    ASSERT_FALSE(res.error) << *res.error;
    ASSERT_EQ(res.waveform.size(), 640u);
    // Peak i in bin i, the loudest run 1.0, the others the square root of their share.
    for (std::size_t i = 0; i < 640; ++i)
        EXPECT_NEAR(res.waveform[i], std::sqrt(static_cast<float>(i % 64 + 1) / 64.0f), 1e-4) << i;
    EXPECT_EQ(res.duration, (TimeSpan{12, 770'975'057}));  // 140,800 samples / 11,025
    EXPECT_FALSE(res.beat_map);
    EXPECT_FALSE(res.beat_analyzed);
    EXPECT_FALSE(res.from_cache);

    // The same job again is a cache hit with the same values.
    const AnalysisResult again = analyze_track(wav.string(), (dir / "cache").string(), false);
    EXPECT_TRUE(again.from_cache);
    EXPECT_EQ(again.waveform, res.waveform);
    EXPECT_EQ(again.duration, res.duration);
}

TEST(AnalyzeTrack, FailuresAndTheirTexts) {
    const auto dir = testing::fresh_temp_dir("fail");
    const std::string cache = (dir / "cache").string();
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    // Containers outside the accepted list are refused by analysis as by playback: a playlist
    // or concat list dressed as MP3 must never make the decoder open other files.
    const std::vector<Case> cases = {
        {"text.mp3", "this is not audio at all, just some words in a file", "Invalid data found when processing input"},
        {"concat.mp3", "ffconcat version 1.0\nfile '/etc/passwd'\n", "Invalid data found when processing input"},
        {"list.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
         "Invalid data found when processing input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_all(dir / c.name, c.content);
        const AnalysisResult r = analyze_track((dir / c.name).string(), cache, true);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, c.error);
        EXPECT_TRUE(r.waveform.empty());
        EXPECT_FALSE(r.duration || r.bpm || r.beat_map || r.from_cache || r.beat_analyzed);
    }
    AnalysisResult r = analyze_track((dir / "missing.mp3").string(), cache, true);
    EXPECT_EQ(r.error, "No such file or directory (os error 2)");

    // A WAV with a header and no samples.
    test::Rhythm empty;
    test::write_wav(dir / "empty.wav", empty);
    r = analyze_track((dir / "empty.wav").string(), cache, true);
    EXPECT_EQ(r.error, "音声サンプルがありません");
    EXPECT_FALSE(fs::exists(cache));

    // The cache cannot be written: the result is complete and carries the reason.
    test::write_wav(dir / "tone.wav", test::make_tone(440.0, 2.0));
    testing::write_all(dir / "blocker", "x");
    r = analyze_track((dir / "tone.wav").string(), (dir / "blocker" / "cache").string(), false);
    EXPECT_EQ(r.error, "解析結果を保存できません：Not a directory (os error 20)");
    EXPECT_EQ(r.waveform.size(), 640u);
    EXPECT_EQ(r.duration, (TimeSpan{2, 0}));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// An ID3v2.3 tag with the given frames (id, content), followed by a few bytes of "audio".
std::string id3v23(std::initializer_list<std::pair<std::string, std::string>> frames) {
    std::string body;
    for (const auto& [id, content] : frames) {
        body += id;
        const auto n = static_cast<std::uint32_t>(content.size());
        body += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
        body += std::string(2, '\0');
        body += content;
    }
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string tag = "ID3";
    tag += {'\x03', '\0', '\0', static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
            static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
    return tag + body + std::string(64, '\xFF');
}

TEST(TbpmPriorFromFile, FirstTbpmFrameOnly) {
    const auto dir = testing::fresh_temp_dir("tbpm");
    const std::string latin = std::string(1, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<float> prior;
    };
    const std::vector<Case> cases = {
        {"plain", id3v23({{"TIT2", latin + "Song"}, {"TBPM", latin + "128"}}), 128.0f},
        {"fraction", id3v23({{"TBPM", latin + "128.5"}}), 128.5f},
        {"UTF-16", id3v23({{"TBPM", std::string("\x01\xFF\xFE" "9\0" "6\0", 7)}}), 96.0f},
        {"leading space", id3v23({{"TBPM", latin + " 128"}}), std::nullopt},
        {"zero", id3v23({{"TBPM", latin + "0"}}), std::nullopt},
        {"negative", id3v23({{"TBPM", latin + "-120"}}), std::nullopt},
        {"first frame not text", id3v23({{"TBPM", "\x05" "96"}, {"TBPM", latin + "96"}}), std::nullopt},
        {"later frames unread", id3v23({{"TBPM", latin + "x"}, {"TBPM", latin + "96"}}), std::nullopt},
        {"no TBPM", id3v23({{"TIT2", latin + "Song"}}), std::nullopt},
        {"no tag", std::string(200, '\xFF'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_all(dir / "f.mp3", c.bytes);
        EXPECT_EQ(read_tbpm_prior((dir / "f.mp3").string()), c.prior);
    }
    EXPECT_EQ(read_tbpm_prior((dir / "none.mp3").string()), std::nullopt);
}

}  // namespace
}  // namespace qv
