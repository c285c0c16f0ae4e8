/*
 * Feeds hand-made sample blocks straight into the microphone input functions and checks what
 * reaches the queue: mono float samples at 44,100 Hz, with the oldest dropped when it is full. A
 * Capture ties a callback state to the queue it fills, so a test pushes a block and reads the
 * result back on the same thread. The last two tests use fake platform layers instead, to check
 * how devices are listed and opened, and play the device's part by calling the capture callback
 * themselves.
 */
#include "audio/mic.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "audio/support/fakes.h"

namespace qv {
namespace {

struct Capture {
    std::shared_ptr<MicQueue> queue = std::make_shared<MicQueue>();
    MicCallbackState state;
    Capture(std::uint32_t channels, std::uint32_t rate) {
        state.queue = queue;
        state.channels = channels;
        // Output samples per input frame: 48,000 Hz gives 0.91875, 22,050 Hz gives 2.
        state.step = 44'100.0 / rate;
    }
    std::vector<float> samples() const { return queue->samples.to_vector(); }
};

TEST(MicCapture, ConversionsToMonoFloat) {
    {
        Capture c(2, 44'100);
        // Each left/right pair is averaged, then divided by 32,768: (16,384 + 0) / 2 gives 0.25,
        // (100 + 300) / 2 gives 200 / 32,768.
        std::vector<std::int16_t> block = {16'384, 0, -32'768, -32'768, 100, 300};
        on_mic_input_i16(c.state, block);
        EXPECT_EQ(c.samples(), (std::vector<float>{0.25f, -1.0f, 200.0f / 32'768.0f}));
    }
    {
        Capture c(1, 44'100);
        // Unsigned samples are centred on 32,768, so 0 is the lowest level and 65,535 stays one
        // step below 1.0.
        std::vector<std::uint16_t> block = {32'768, 0, 65'535};
        on_mic_input_u16(c.state, block);
        EXPECT_EQ(c.samples(), (std::vector<float>{0.0f, -1.0f, 32'767.0f / 32'768.0f}));
    }
    {
        Capture c(1, 44'100);
        std::vector<std::int32_t> block = {1 << 30, INT32_MIN};
        on_mic_input_i32(c.state, block);
        EXPECT_EQ(c.samples(), (std::vector<float>{0.5f, -1.0f}));
    }
    {
        // A last piece shorter than the channel count is still divided by the count.
        Capture c(2, 44'100);
        std::vector<float> block = {0.5f, 0.25f, 0.6f};
        on_mic_input_f32(c.state, block);
        EXPECT_EQ(c.samples(), (std::vector<float>{0.375f, 0.3f}));
    }
}

TEST(MicCapture, RateConversionByPhaseAccumulator) {
    struct Case {
        std::uint32_t rate;
        std::size_t input;
        std::size_t want;
    };
    for (auto c : {Case{48'000, 48'000, 44'100}, Case{22'050, 1'000, 2'000}, Case{44'100, 5'000, 5'000}}) {
        Capture cap(1, c.rate);
        std::vector<float> block(c.input, 0.0f);
        // Fed in small pieces so the queue limit does not interfere.
        std::size_t total = 0;
        for (std::size_t i = 0; i < block.size(); i += 480) {
            on_mic_input_f32(cap.state, std::span(block).subspan(i, std::min<std::size_t>(480, block.size() - i)));
            total += cap.queue->samples.size();
            cap.queue->samples.clear();
        }
        // One sample of slack, because a step such as 0.91875 has no exact binary form and its
        // rounding adds up over the run.
        EXPECT_NEAR(static_cast<double>(total), static_cast<double>(c.want), 1.0) << c.rate;
    }
}

TEST(MicCapture, QueueKeepsTheNewest8820Samples) {
    Capture c(1, 44'100);
    std::vector<float> block(10'000);
    std::iota(block.begin(), block.end(), 0.0f);
    on_mic_input_f32(c.state, block);
    auto s = c.samples();
    ASSERT_EQ(s.size(), kMicQueueLimit);
    // Values equal their index, so the 1,180 oldest must be gone and the queue starts at 1,180.
    EXPECT_EQ(s.front(), 10'000.0f - 8'820.0f);
    EXPECT_EQ(s.back(), 9'999.0f);
}

TEST(MicCapture, RingKeepsTheOrderAcrossWrapsTakesAndOverflow) {
    Capture c(1, 44'100);
    float next_in = 0.0f;
    float next_out = 0.0f;
    std::array<float, 512> taken{};
    auto feed = [&](std::size_t n) {
        std::vector<float> block(n);
        for (auto& v : block) v = next_in++;
        on_mic_input_f32(c.state, block);
    };
    // 700 in and 512 out per step: the ring wraps many times before it ever fills.
    for (int step = 0; step < 40; ++step) {
        // Each step leaves 188 samples behind. The peak is 39 * 188 + 700 = 8,032, still under the
        // limit of 8,820.
        feed(700);
        ASSERT_EQ(c.queue->samples.take_front(taken), 512u);
        // next_out runs on across takes, so a lost, repeated or swapped sample fails here.
        for (float v : taken) ASSERT_EQ(v, next_out++);
    }
    // Overflow keeps the newest samples, still in order.
    feed(9'000);
    auto s = c.samples();
    ASSERT_EQ(s.size(), kMicQueueLimit);
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], next_in - static_cast<float>(kMicQueueLimit - i)) << i;
    // A take larger than what is there gives what there is.
    c.queue->samples.assign(100, 0.5f);
    EXPECT_EQ(c.queue->samples.take_front(taken), 100u);
    EXPECT_TRUE(c.queue->samples.empty());
}

TEST(MicCapture, BlocksBeforeTheConfigurationIsKnownAreDropped) {
    // Zero channels stands for a format not yet known; averaging over it would divide by zero.
    Capture c(0, 44'100);
    std::vector<float> block(100, 0.5f);
    on_mic_input_f32(c.state, block);
    EXPECT_TRUE(c.samples().empty());
}

TEST(MicCapture, DeviceNames) {
    test::FakeLayers layers;
    EXPECT_EQ(list_input_device_names(layers), (std::vector<std::string>{"Mic A", "Mic B"}));
    layers.devices_error = "enumeration failed";
    EXPECT_TRUE(list_input_device_names(layers).empty());
}

TEST(MicCapture, StartOpensTheNamedOrDefaultDevice) {
    test::FakeLayers layers;
    auto [tx, rx] = channel<EngineEvent>();
    auto queue = std::make_shared<MicQueue>();
    layers.capture_config = {48'000, 2, platform::SampleFormat::I16};
    auto stream = start_mic_input(layers, "", queue, tx);
    ASSERT_TRUE(stream);
    std::vector<std::int16_t> block(96'000, 16'384);  // one second of stereo
    // 48,000 frames become about 44,100 samples, far over the limit, so the queue ends up exactly
    // full.
    layers.capture->callbacks().on_data(platform::CaptureBlock{std::span<const std::int16_t>(block)});
    EXPECT_EQ(queue->samples.size(), kMicQueueLimit);
    EXPECT_EQ(queue->samples.to_vector().back(), 0.5f);

    // A name that matches no device is an error; it does not fall back to the default one.
    auto missing = start_mic_input(layers, "Mic Q", queue, tx);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "マイクが見つかりません");
}

}  // namespace
}  // namespace qv
