// The output layer through SDL's disk driver, which writes exactly what the callback
// delivered to a file, unpaced.

#include "platform/audio_output.h"
#include "platform/support/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qv::platform {
namespace {

using test::ScratchDir;

// Plays a known sequence: sample i has a value computed from i alone, so the file can be
// checked without recording anything on the callback thread.
class SequenceSource final : public PullSource {
public:
    static float value(std::size_t i) {
        return static_cast<float>(static_cast<int>((i * 7'919) % 20'001) - 10'000) / 11'000.0f;
    }

    void fill(std::span<float> out) noexcept override {
        const std::size_t base = produced_.load();
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = value(base + i);
        // A subnormal operand must count as zero on this thread.
        volatile float tiny = 1e-39f;
        if (tiny * 1.5f != 0.0f) denormals_seen_.store(true);
        produced_.store(base + out.size());
    }

    std::atomic<std::size_t> produced_{0};
    std::atomic<bool> denormals_seen_{false};
};

void use_disk_driver(const ScratchDir& dir) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
}

// SDL's device thread runs from the moment the device opens, and while the device is still
// paused (until it is started) it writes silence: on a busy machine the file may begin with a few
// whole buffers of it (1,024 frames each) before the source's first sample.
std::size_t leading_silence(const std::vector<float>& got) {
    std::size_t n = 0;
    while (n < got.size() && got[n] == 0.0f) ++n;
    return n;
}
constexpr std::size_t kBufferSamples = 1'024 * 2;

std::vector<float> read_samples(const ScratchDir& dir) {
    const std::string bytes = test::read_bytes(dir / "out.raw");
    std::vector<float> got(bytes.size() / sizeof(float));
    std::memcpy(got.data(), bytes.data(), got.size() * sizeof(float));
    return got;
}

bool wait_for(const std::atomic<std::size_t>& counter, std::size_t at_least) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counter.load() < at_least) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(OutputDisk, WritesExactlyWhatTheSourceProducedTimesTheVolume) {
    for (float volume : {1.0f, 0.5f, 0.3f}) {
        SCOPED_TRACE(volume);
        ScratchDir dir;
        use_disk_driver(dir);
        auto source = std::make_shared<SequenceSource>();
        {
            auto out = AudioOutput::open_default(source, volume);
            ASSERT_TRUE(out.has_value()) << out.error();
            EXPECT_EQ((*out)->volume(), volume);
            ASSERT_TRUE(wait_for(source->produced_, 44'100 * 2));
        }  // closing waits for the callback and the file write
        const std::vector<float> got = read_samples(dir);
        const std::size_t produced = source->produced_.load();
        const std::size_t lead = leading_silence(got);
        ASSERT_EQ(lead % kBufferSamples, 0u) << lead << " samples of silence before the sequence";
        // While the device shuts down, SDL's audio thread may still write one more buffer
        // after the count was last read (silence or the sequence's continuation).
        const std::size_t written = got.size() - lead;
        ASSERT_GE(written, produced);
        ASSERT_LE(written - produced, 16'384u);
        for (std::size_t i = 0; i < written; ++i) {
            float want = SequenceSource::value(i) * volume;
            if (i >= produced && got[lead + i] == 0.0f) continue;
            ASSERT_EQ(std::memcmp(&got[lead + i], &want, sizeof want), 0) << "sample " << i << " of " << produced;
        }
        EXPECT_FALSE(source->denormals_seen_.load());
    }
}

TEST(OutputDisk, VolumeChangesApplyToLaterBlocks) {
    ScratchDir dir;
    use_disk_driver(dir);
    auto source = std::make_shared<SequenceSource>();
    std::size_t switched_at = 0;
    {
        auto out = AudioOutput::open_default(source, 1.0f);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_TRUE(wait_for(source->produced_, 44'100));
        (*out)->set_volume(0.0f);
        EXPECT_EQ((*out)->volume(), 0.0f);
        switched_at = source->produced_.load();
        ASSERT_TRUE(wait_for(source->produced_, switched_at + 44'100 * 2));
    }
    const std::vector<float> got = read_samples(dir);
    const std::size_t lead = leading_silence(got);
    ASSERT_EQ(lead % kBufferSamples, 0u);
    ASSERT_GT(got.size(), lead + switched_at + 44'100 * 2);
    EXPECT_EQ(got[lead], SequenceSource::value(0));
    // One block may already have been under way when the volume changed.
    for (std::size_t i = lead + switched_at + 4'096; i < got.size(); ++i) ASSERT_EQ(got[i], 0.0f) << i;
}

}  // namespace
}  // namespace qv::platform
