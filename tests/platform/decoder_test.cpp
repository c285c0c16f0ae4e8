/*
 * Encodes generated sound into many containers, then compares what AudioDecoder reports and
 * delivers with the source length, with a full decode or with a reference decode. Most checks run
 * in two layouts: two channels at 44,100 Hz, and the first channel alone at the file's own rate.
 * The suite's files are encoded once and shared by its tests, which only read them, while the
 * bad-input tests build and damage their own in a scratch directory. Reading until a call returns
 * 0 yields the full decode that lengths and seek positions are measured against.
 */
#include "platform/audio_decoder.h"
#include "platform/support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace qv::platform {
namespace {

using test::ScratchDir;

// The name is also the key into files_, so each entry needs a file of that name made in
// SetUpTestSuite; at() throws otherwise.
struct Fixture {
    const char* name;
    int rate;  // the file's own rate
};

// Every accepted container, the MP3 flavours whose headers mislead, a mono file, a file
// that needs resampling and files with cover art (a picture stream beside the audio).
const Fixture kFixtures[] = {
    {"cbr.mp3", 44'100},  {"vbr_tag.mp3", 44'100}, {"vbr_notag.mp3", 44'100}, {"lossless.flac", 44'100},
    {"pcm.wav", 44'100},  {"vorbis.ogg", 44'100},  {"aac.m4a", 44'100},       {"pcm.aiff", 44'100},
    {"mono.mp3", 44'100}, {"rate48k.flac", 48'000}, {"cover.mp3", 44'100},  {"cover.m4a", 44'100},
};

// Other tests depend on this length: the seek targets reach just past 5 s and must lie inside,
// while the 7 s target must lie beyond the end.
constexpr double kSourceSecs = 6.0;

class DecoderFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made here and deleted in TearDownTestSuite, so the encoded files last as long as the
        // suite does.
        dir_ = new ScratchDir();
        auto& d = *dir_;
        auto src = test::make_source_wav(d, "source.wav", kSourceSecs);
        auto mono = test::make_source_wav(d, "mono_source.wav", kSourceSecs, 1);
        auto src48 = test::make_source_wav(d, "source48.wav", kSourceSecs, 2, 48'000);
        ASSERT_FALSE(src.empty());
        files_["cbr.mp3"] = test::lame_encode(d, src, "-b 192", "cbr.mp3");
        files_["vbr_tag.mp3"] = test::lame_encode(d, src, "-V 2", "vbr_tag.mp3");
        // -t leaves out the VBR header tag, so the file carries no frame count to take its
        // duration from.
        files_["vbr_notag.mp3"] = test::lame_encode(d, src, "-V 2 -t", "vbr_notag.mp3");
        files_["lossless.flac"] = test::ffmpeg_encode(d, src, "-c:a flac", "lossless.flac");
        files_["pcm.wav"] = test::ffmpeg_encode(d, src, "-c:a pcm_s16le", "pcm.wav");
        files_["vorbis.ogg"] = test::ffmpeg_encode(d, src, "-c:a libvorbis -q:a 4", "vorbis.ogg");
        // Turns off AAC's noise substitution, where the decoder fills bands with generated noise.
        // With it, samples after a seek need not equal those of a full decode, and the exact
        // comparison would fail.
        files_["aac.m4a"] = test::ffmpeg_encode(d, src, "-c:a aac -b:a 160k -aac_pns 0", "aac.m4a");
        files_["pcm.aiff"] = test::ffmpeg_encode(d, src, "-c:a pcm_s16be", "pcm.aiff");
        files_["mono.mp3"] = test::lame_encode(d, mono, "-b 128", "mono.mp3");
        // Not in kFixtures; only the mono test uses it, as its uncompressed source.
        files_["mono.wav"] = mono;
        files_["rate48k.flac"] = test::ffmpeg_encode(d, src48, "-c:a flac", "rate48k.flac");
        const auto cover = d / "cover.png";
        ASSERT_TRUE(test::run_quiet("ffmpeg -nostdin -y -f lavfi -i color=red:s=64x64 -frames:v 1 " +
                                    test::shell_quote(cover.string())));
        // Adds the picture as a second input, then takes audio from input 0 and video from input
        // 1, so it relies on the source being the first input. attached_pic marks the stream as
        // cover art rather than a film.
        const std::string with_cover = " -i " + test::shell_quote(cover.string()) +
                                       " -map 0:a -map 1:v -c:v png -disposition:v attached_pic ";
        files_["cover.mp3"] = test::ffmpeg_encode(d, src, with_cover + "-c:a libmp3lame -b:a 128k", "cover.mp3");
        files_["cover.m4a"] = test::ffmpeg_encode(d, src, with_cover + "-c:a aac -aac_pns 0", "cover.m4a");
        // Stops on an encode that failed and names it here, before a test meets an empty path.
        for (auto& [name, path] : files_) ASSERT_FALSE(path.empty()) << name;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        files_.clear();
    }

    static inline ScratchDir* dir_ = nullptr;
    static inline std::map<std::string, std::filesystem::path> files_;
};

// The default chunk is odd on purpose for stereo: 1,001 samples are 500 frames and one sample
// over, so reads do not line up with frames. Only a return of 0 ends the loop; a short read is
// appended and reading goes on.
std::vector<float> decode_all(AudioDecoder& d, std::size_t chunk = 1001) {
    std::vector<float> out;
    std::vector<float> buf(chunk);
    for (;;) {
        std::size_t n = d.read(buf);
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

// Fatal assertions need a void function, so a failure is recorded with EXPECT and null returned.
// Callers have to assert on the pointer before they use it.
std::unique_ptr<AudioDecoder> open_ok(const std::filesystem::path& p, DecodeLayout layout = DecodeLayout::Stereo44100) {
    auto r = AudioDecoder::open(p, layout);
    EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error());
    return r ? std::move(*r) : nullptr;
}

// Rounds to the nearest nanosecond, as a cut-off value would name a moment just before the frame:
// frame 1 at 44,100 Hz lies at 22,675.74 ns and becomes 22,676. `frames` must not be negative,
// because the result is cast to unsigned.
TimeSpan frames_to_span(std::int64_t frames, int rate) {
    return TimeSpan::from_nanos(static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) * 1e9 / rate)));
}

TEST_F(DecoderFiles, DurationMatchesDecodedLength) {
    for (const auto& fx : kFixtures) {
        SCOPED_TRACE(fx.name);
        for (auto layout : {DecodeLayout::Stereo44100, DecodeLayout::FirstChannelNative}) {
            auto d = open_ok(files_.at(fx.name), layout);
            ASSERT_TRUE(d);
            ASSERT_TRUE(d->duration().has_value());
            const bool stereo = layout == DecodeLayout::Stereo44100;
            EXPECT_EQ(d->channels(), stereo ? 2u : 1u);
            EXPECT_EQ(d->sample_rate(), stereo ? 44'100u : static_cast<std::uint32_t>(fx.rate));
            auto samples = decode_all(*d);
            // Divides by the channel count first, to get whole frames: 529,200 stereo samples are
            // 264,600 frames, or 6 s at 44,100 Hz.
            double decoded = static_cast<double>(samples.size() / d->channels()) / d->sample_rate();
            double reported = d->duration()->as_secs_f64();
            // Within one output sample (rounding after resampling).
            EXPECT_NEAR(reported, decoded, 1.5 / d->sample_rate());
            // The MP3 without its header tag keeps the encoder's padding; no header lies here.
            EXPECT_NEAR(reported, kSourceSecs, 0.06);
        }
    }
}

// Seeking lands on exactly the sample a full decode has at that position, for every
// container, in both layouts (resampled too), also when the same decoder seeks again
// (backwards).
TEST_F(DecoderFiles, SeekIsSampleExact) {
    for (const auto& fx : kFixtures) {
        SCOPED_TRACE(fx.name);
        for (auto layout : {DecodeLayout::Stereo44100, DecodeLayout::FirstChannelNative}) {
            const bool stereo = layout == DecodeLayout::Stereo44100;
            SCOPED_TRACE(stereo ? "stereo" : "first channel");
            auto full_dec = open_ok(files_.at(fx.name), layout);
            ASSERT_TRUE(full_dec);
            // The reference comes from a decoder of its own, so `d` below starts fresh and carries
            // its state from one seek to the next.
            const auto full = decode_all(*full_dec);
            const std::size_t ch = full_dec->channels();
            const int rate = static_cast<int>(full_dec->sample_rate());
            const std::int64_t total = static_cast<std::int64_t>(full.size() / ch);

            auto d = open_ok(files_.at(fx.name), layout);
            ASSERT_TRUE(d);
            // The order mixes directions: forward past 2 s, back to 12,345, then 0 and 1, far
            // ahead to just past 5 s, back to 3 s, and last to 100 frames before the end, where
            // the read has to come up short.
            const std::int64_t targets[] = {rate * 2 + 777, 12'345, 0, 1, rate * 5 + 1, rate * 3, total - 100};
            for (std::int64_t frame : targets) {
                SCOPED_TRACE(frame);
                ASSERT_TRUE(d->seek(frames_to_span(frame, rate)).has_value());
                std::vector<float> got(4'096 * ch);
                std::size_t n = d->read(got);
                // What one read must deliver: a full buffer, or what is left. At total - 100 in
                // stereo that is 200 samples out of a buffer of 8,192. The check thus also
                // requires read() to fill the buffer whenever enough samples remain.
                const std::size_t want = std::min<std::size_t>(got.size(), full.size() - static_cast<std::size_t>(frame) * ch);
                ASSERT_EQ(n, want);
                const float* ref = full.data() + frame * static_cast<std::int64_t>(ch);
                // Exact equality, not a tolerance: a resampler that restarted at another phase
                // after the seek would show up here.
                for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], ref[i]) << "sample " << i;
            }
        }
    }
}

TEST_F(DecoderFiles, SeekPastTheEndDeliversNothing) {
    auto d = open_ok(files_.at("vbr_notag.mp3"));
    ASSERT_TRUE(d);
    std::vector<float> buf(1'024);
    // Well past the end, exactly at the end, and the largest time there is, which must not wrap
    // round to a valid position when turned into samples.
    for (TimeSpan t : {TimeSpan{7, 0}, *d->duration(), TimeSpan::max()}) {
        ASSERT_TRUE(d->seek(t).has_value());
        EXPECT_EQ(d->read(buf), 0u);
    }
    // And it can come back.
    ASSERT_TRUE(d->seek(TimeSpan{}).has_value());
    EXPECT_EQ(d->read(buf), buf.size());
}

// A mono file comes out unchanged on both sides (no -3 dB pan law) and, in the analysis
// layout, as itself.
TEST_F(DecoderFiles, MonoIsCopiedToBothChannelsAtUnity) {
    const auto& path = files_.at("mono.wav");
    const auto ref = test::ffmpeg_reference(*dir_, path);
    // 6 s at 44,100 Hz is 264,600 mono samples. The size is checked first because the loop below
    // indexes by it.
    ASSERT_EQ(ref.size(), static_cast<std::size_t>(kSourceSecs * 44'100));

    auto stereo = open_ok(path);
    ASSERT_TRUE(stereo);
    const auto lr = decode_all(*stereo);
    ASSERT_EQ(lr.size(), ref.size() * 2);
    // Frame i sits at 2i and 2i + 1, and both must equal the mono sample exactly; a -3 dB pan
    // would scale them by about 0.707.
    for (std::size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(lr[2 * i], ref[i]) << i;
        ASSERT_EQ(lr[2 * i + 1], ref[i]) << i;
    }

    auto first = open_ok(path, DecodeLayout::FirstChannelNative);
    ASSERT_TRUE(first);
    EXPECT_EQ(decode_all(*first), ref);
}

// The analysis layout keeps the first channel alone, at the file's own rate.
TEST_F(DecoderFiles, FirstChannelLayoutDropsTheOthers) {
    for (const char* name : {"pcm.wav", "rate48k.flac"}) {
        SCOPED_TRACE(name);
        const auto ref = test::ffmpeg_reference(*dir_, files_.at(name));  // interleaved stereo
        auto d = open_ok(files_.at(name), DecodeLayout::FirstChannelNative);
        ASSERT_TRUE(d);
        const auto got = decode_all(*d);
        // One channel against two, so half the samples. For the 48 kHz file this also fails if the
        // decoder resampled to 44,100 Hz.
        ASSERT_EQ(got.size() * 2, ref.size());
        // Output sample i is the left one of frame i, for example got[3] against ref[6].
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], ref[2 * i]) << i;
    }
}

}  // namespace
}  // namespace qv::platform

namespace qv::platform {
namespace {

// A 32-bit float WAV holding `samples` (interleaved, `channels` channels, 44,100 Hz).
std::string float_wav(const std::vector<float>& samples, std::uint16_t channels) {
    // Lowest byte first, as WAV requires: 44,100 is 0xAC44 and becomes 44 AC 00 00.
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    // Four bytes a sample. Eight samples give 32, and the RIFF size becomes 68: the 36 bytes from
    // "WAVE" through the data chunk's header, plus the data. Format tag 3 marks IEEE float.
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 4);
    std::string out = "RIFF" + le32(36 + data_size) + "WAVEfmt " + le32(16) + le16(3) + le16(channels) +
                      le32(44'100) + le32(44'100u * 4 * channels) + le16(static_cast<std::uint16_t>(4 * channels)) +
                      le16(32) + "data" + le32(data_size);
    // The samples go in as they lie in memory, so the result is a valid WAV only on a
    // little-endian machine.
    out.append(reinterpret_cast<const char*>(samples.data()), data_size);
    return out;
}

TEST(DecoderBadInput, EachGivesTheLibrarysErrorText) {
    ScratchDir dir;
    auto src = test::make_source_wav(dir, "real.wav", 1.0);
    ASSERT_FALSE(src.empty());
    auto m4a = test::ffmpeg_encode(dir, src, "-c:a aac", "cut.m4a");
    auto flac = test::ffmpeg_encode(dir, src, "-c:a flac", "cut.flac");
    ASSERT_FALSE(m4a.empty());
    ASSERT_FALSE(flac.empty());

    // The seed is fixed, so each run gets the same 64 KiB. The unsigned product wraps by
    // definition, and the top byte is taken because the low bits of such a generator repeat after
    // short cycles.
    std::string noise(64 * 1024, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1'664'525u + 1'013'904'223u;
        c = static_cast<char>(x >> 24);
    }
    std::filesystem::create_directory(dir / "folder.mp3");
    test::write_bytes(dir / "empty.mp3", "");
    ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);  // nobody writes: must not block
    test::write_bytes(dir / "noise.mp3", noise);
    // Playlists and scripts that point at a real, playable file must still not open it.
    test::write_bytes(dir / "playlist.mp3", "#EXTM3U\n#EXTINF:1,Real\n" + src.string() + "\n");
    test::write_bytes(dir / "hls.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile:" + src.string() +
                                           "\n#EXT-X-ENDLIST\n");
    test::write_bytes(dir / "concat.mp3", "ffconcat version 1.0\nfile '" + src.string() + "'\n");
    test::write_bytes(dir / "text.mp3", "just some words, not audio at all\n");
    // Cut inside the header: the moov box of this M4A is at its end, FLAC's STREAMINFO is
    // cut in half.
    std::string m4a_bytes = test::read_bytes(m4a);
    test::write_bytes(dir / "cut.m4a", m4a_bytes.substr(0, m4a_bytes.size() / 2));
    // 20 bytes hold the 4-byte marker, the 4-byte block header and 12 of STREAMINFO's 34 bytes.
    test::write_bytes(dir / "cut.flac", test::read_bytes(flac).substr(0, 20));

    const struct {
        const char* name;
        const char* text;  // the library's words, or empty: any text
    } cases[] = {
        {"folder.mp3", "Is a directory"},
        {"missing.mp3", "No such file or directory"},
        {"empty.mp3", "Invalid data found when processing input"},
        {"fifo.mp3", "Invalid data found when processing input"},
        {"noise.mp3", ""},
        {"playlist.mp3", "Invalid data found when processing input"},
        {"hls.mp3", "Invalid data found when processing input"},
        {"concat.mp3", "Invalid data found when processing input"},
        {"text.mp3", "Invalid data found when processing input"},
        {"cut.m4a", ""},
        {"cut.flac", ""},
    };
    // missing.mp3 is deliberately not created above. For each case some text must come back; the
    // exact words are compared only where the table gives them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto layout : {DecodeLayout::Stereo44100, DecodeLayout::FirstChannelNative}) {
            auto r = AudioDecoder::open(dir / c.name, layout);
            ASSERT_FALSE(r.has_value());
            EXPECT_FALSE(r.error().empty());
            if (*c.text) {
                EXPECT_EQ(r.error(), c.text);
            }
        }
    }
}

// A file cut short plays what is there, and its duration says so (the headers still
// promise the whole length).
TEST(DecoderBadInput, TruncatedFilesReportWhatTheyHold) {
    ScratchDir dir;
    auto src = test::make_source_wav(dir, "src.wav", 6.0);
    ASSERT_FALSE(src.empty());
    const std::filesystem::path files[] = {
        test::lame_encode(dir, src, "-V 2", "vbr.mp3"),
        test::lame_encode(dir, src, "-b 192", "cbr.mp3"),
        test::ffmpeg_encode(dir, src, "-c:a flac", "lossless.flac"),
        test::ffmpeg_encode(dir, src, "-c:a pcm_s16le", "pcm.wav"),
        test::ffmpeg_encode(dir, src, "-c:a pcm_s16be", "pcm.aiff"),
        test::ffmpeg_encode(dir, src, "-c:a libvorbis", "vorbis.ogg"),
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename());
        ASSERT_FALSE(f.empty());
        std::string bytes = test::read_bytes(f);
        // Read whole first, then written back over the same path. The file keeps its full-length
        // headers but only half its data.
        test::write_bytes(f, bytes.substr(0, bytes.size() / 2 + 7));  // mid-frame
        auto d = open_ok(f);
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->duration().has_value());
        const double reported = d->duration()->as_secs_f64();
        const auto samples = decode_all(*d);
        const double decoded = static_cast<double>(samples.size() / 2) / 44'100.0;
        // Half the bytes of a 6 s file is about 3 s, but with variable bit rates not exactly,
        // hence the wide window. The strict check is the one against the decoded length.
        EXPECT_GT(reported, 1.5);
        EXPECT_LT(reported, 4.5);
        EXPECT_NEAR(reported, decoded, 1.5 / 44'100.0);
    }
}

// Damage in the middle of a file: it opens or fails with a text, and if it opens, decoding
// ends by itself with only finite samples, and seeking into the damage works.
TEST(DecoderBadInput, DamagedMiddleDecodesToAnEnd) {
    ScratchDir dir;
    auto src = test::make_source_wav(dir, "src.wav", 3.0);
    ASSERT_FALSE(src.empty());
    const std::filesystem::path files[] = {
        test::lame_encode(dir, src, "-V 2", "vbr.mp3"),
        test::ffmpeg_encode(dir, src, "-c:a flac", "lossless.flac"),
        test::ffmpeg_encode(dir, src, "-c:a libvorbis", "vorbis.ogg"),
        test::ffmpeg_encode(dir, src, "-c:a aac", "aac.m4a"),
        test::ffmpeg_encode(dir, src, "-c:a pcm_s16le", "pcm.wav"),
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename());
        ASSERT_FALSE(f.empty());
        std::string bytes = test::read_bytes(f);
        // Flips bits in every 97th byte between 40% and 60% of the file, so the start stays
        // intact. A 100,000-byte file gets 207 changed bytes; a non-zero mask means that each of
        // them really changes.
        for (std::size_t i = bytes.size() * 4 / 10; i < bytes.size() * 6 / 10; i += 97) bytes[i] ^= 0x5A;
        test::write_bytes(f, bytes);
        for (auto layout : {DecodeLayout::Stereo44100, DecodeLayout::FirstChannelNative}) {
            auto r = AudioDecoder::open(f, layout);
            if (!r) {
                EXPECT_FALSE(r.error().empty());
                continue;
            }
            auto& d = **r;
            const auto samples = decode_all(d);
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
            // The middle of the 3 s source, inside the damaged part for plain PCM. The decoder has
            // already been read to its end, so the seek also has to bring it back.
            ASSERT_TRUE(d.seek(TimeSpan{1, 500'000'000}).has_value());
            std::vector<float> buf(4'096);
            while (d.read(buf) > 0) {
                // Checks the whole buffer even after a short read; the rest then holds zeros or
                // samples that an earlier pass found finite.
                ASSERT_TRUE(std::all_of(buf.begin(), buf.end(), [](float x) { return std::isfinite(x); }));
            }
        }
    }
}

// A corrupt or hostile float file must not poison what follows with NaN or infinity.
TEST(DecoderBadInput, NonFiniteSamplesComeOutAsZero) {
    ScratchDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Four stereo frames: (0.5, nan), (inf, -inf), (-0.25, 0.001), (nan, 0.75). The first channel
    // alone is therefore 0.5, 0, -0.25, 0. The file is already stereo at 44,100 Hz, so nothing is
    // mixed or resampled and exact values can be expected.
    std::vector<float> in = {0.5f, nan, inf, -inf, -0.25f, 1e-3f, nan, 0.75f};
    test::write_bytes(dir / "nonfinite.wav", float_wav(in, 2));
    for (auto layout : {DecodeLayout::Stereo44100, DecodeLayout::FirstChannelNative}) {
        auto d = open_ok(dir / "nonfinite.wav", layout);
        ASSERT_TRUE(d);
        const auto got = decode_all(*d);
        if (layout == DecodeLayout::Stereo44100) {
            EXPECT_EQ(got, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, -0.25f, 1e-3f, 0.0f, 0.75f}));
        } else {
            EXPECT_EQ(got, (std::vector<float>{0.5f, 0.0f, -0.25f, 0.0f}));
        }
    }
}

// A file with no samples opens (the caller decides what that means) and delivers nothing.
TEST(DecoderBadInput, EmptyDataChunkOpensWithZeroLength) {
    ScratchDir dir;
    // A header with a data size of 0 and nothing after it.
    test::write_bytes(dir / "silent.wav", float_wav({}, 2));
    auto d = open_ok(dir / "silent.wav");
    ASSERT_TRUE(d);
    // The duration must be present and zero; an unknown one would fail here.
    ASSERT_TRUE(d->duration().has_value());
    EXPECT_EQ(*d->duration(), TimeSpan{});
    std::vector<float> buf(64);
    EXPECT_EQ(d->read(buf), 0u);
    // Any later position is past the end of an empty file, and seeking there still succeeds, as it
    // does for a file with sound.
    EXPECT_TRUE(d->seek(TimeSpan{1, 0}).has_value());
    EXPECT_EQ(d->read(buf), 0u);
}

}  // namespace
}  // namespace qv::platform
