// With an audio driver that does not exist, every audio layer fails with SDL's own text.

#include "platform/audio_capture.h"
#include "platform/audio_output.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::platform {
namespace {

constexpr const char* kSdlText = "Audio target 'nosuch' not available";

class NoSuchDriver : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "nosuch", 1); }
};

class Silence final : public PullSource {
public:
    void fill(std::span<float> out) noexcept override {
        for (float& x : out) x = 0.0f;
    }
};

TEST_F(NoSuchDriver, OutputOpenFails) {
    auto out = AudioOutput::open_default(std::make_shared<Silence>(), 1.0f);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), kSdlText);
    // And again: a failed attempt leaves nothing behind that changes the next one.
    out = AudioOutput::open_default(std::make_shared<Silence>(), 1.0f);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), kSdlText);
}

TEST_F(NoSuchDriver, CaptureListingAndOpeningFail) {
    auto names = list_input_devices();
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error(), kSdlText);
    for (const char* device : {"", "Some microphone"}) {
        auto stream = open_capture(device, {});
        ASSERT_FALSE(stream.has_value()) << device;
        EXPECT_FALSE(stream.error().no_device) << device;
        EXPECT_EQ(stream.error().text, kSdlText) << device;
    }
}

}  // namespace
}  // namespace qv::platform
