// The capture layer through SDL's disk driver, which feeds capture from a raw file.

#include "platform/audio_capture.h"
#include "platform/sdl_audio.h"
#include "platform/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace qv::platform {
namespace {

using test::ScratchDir;
using namespace std::chrono_literals;

// Call this before the first listing or open in a test: SDL takes its driver and these paths from
// the environment when audio starts. `dir` has to outlive the stream, since both paths point into
// it. The variables stay set afterwards, and the next call overwrites them. The delay of 0 drops
// the pacing between blocks, so input arrives faster than real time.
void use_disk_driver(const ScratchDir& dir, const std::string& input_bytes) {
    test::write_bytes(dir / "in.raw", input_bytes);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
}

// Copies the samples in the machine's own byte order with an explicit length, so zero bytes
// survive: 20,000 16-bit samples give 40,000 bytes.
template <typename T>
std::string raw_bytes(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Tests `pred` before the clock, so a condition that already holds returns without sleeping.
// `pred` runs on the test's thread while callbacks may run on another, so it has to lock or use
// atomics itself.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Collects every block in the format it arrives in.
template <typename T>
struct Collector {
    std::mutex mutex;
    std::vector<T> samples;
    // Atomic because the callback sets it without taking the mutex.
    std::atomic<bool> wrong_type{false};

    // The callbacks keep `this`, so a Collector must be declared before the stream that uses it
    // and so be destroyed after it.
    CaptureCallbacks callbacks() {
        return {[this](const CaptureBlock& block) {
                    // A block of another type adds no samples, so a wait on size() then runs into
                    // its time limit.
                    const auto* span = std::get_if<std::span<const T>>(&block);
                    if (!span) {
                        wrong_type = true;
                        return;
                    }
                    std::lock_guard lock(mutex);
                    samples.insert(samples.end(), span->begin(), span->end());
                },
                {}};
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

template <typename T>
void check_format_round_trip(SampleFormat format, const std::vector<T>& input) {
    ScratchDir dir;
    use_disk_driver(dir, raw_bytes(input));
    Collector<T> got;
    {
        // The braces close the stream before the comparison, so `samples` can be read below
        // without the lock.
        auto stream = open_capture_with_config("", {44'100, 2, format}, got.callbacks());
        ASSERT_TRUE(stream.has_value()) << stream.error().text;
        EXPECT_EQ((*stream)->config().format, format);
        ASSERT_TRUE(wait_until([&] { return got.size() >= input.size(); }));
    }  // no callback runs after this
    EXPECT_FALSE(got.wrong_type.load());
    // Has to stop the helper here, because the std::equal below reads input.size() elements from
    // `got` without checking its end. More samples than the input are fine, as delivery is in
    // whole blocks.
    ASSERT_GE(got.samples.size(), input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), got.samples.begin()));
}

TEST(CaptureDisk, EachSampleFormatArrivesUnchanged) {
    std::vector<float> f32;
    std::vector<std::int32_t> i32;
    std::vector<std::int16_t> i16;
    std::vector<std::uint16_t> u16;
    for (int i = 0; i < 20'000; ++i) {
        // Runs from -1.0 to 1.0 in steps of 0.001; i = 1 gives (37 - 1,000) / 1,000 = -0.963.
        f32.push_back(static_cast<float>((i * 37) % 2'001 - 1'000) / 1'000.0f);
        // The sign alternates. The largest product, 19,999 * 104,729 + 7 = 2,094,475,278, still
        // fits an int; a noticeably longer loop would overflow.
        i32.push_back((i % 2 ? -1 : 1) * (i * 104'729 + 7));
        // The same ramp as u16 below, moved down by 32,768: i = 1 gives -32,437 here and 331
        // there.
        i16.push_back(static_cast<std::int16_t>((i * 331) % 65'536 - 32'768));
        u16.push_back(static_cast<std::uint16_t>((i * 331) % 65'536));
    }
    {
        SCOPED_TRACE("f32");
        check_format_round_trip(SampleFormat::F32, f32);
    }
    {
        SCOPED_TRACE("i32");
        check_format_round_trip(SampleFormat::I32, i32);
    }
    {
        SCOPED_TRACE("i16");
        check_format_round_trip(SampleFormat::I16, i16);
    }
    {
        SCOPED_TRACE("u16");
        check_format_round_trip(SampleFormat::U16, u16);
    }
}

// The disk driver reports 0 for rate, channels and format, as some real devices do.
TEST(CaptureDisk, DefaultDeviceGetsSafeValuesForZeros) {
    ScratchDir dir;
    // A tenth of a second of mono at 44,100 Hz, written as floats, so the samples only match if
    // the fallback format is really used.
    std::vector<float> input(4'410, 0.25f);
    use_disk_driver(dir, raw_bytes(input));
    Collector<float> got;
    auto stream = open_capture("", got.callbacks());
    ASSERT_TRUE(stream.has_value()) << stream.error().text;
    const CaptureConfig& c = (*stream)->config();
    EXPECT_EQ(c.sample_rate, 44'100u);
    EXPECT_EQ(c.channels, 1u);
    EXPECT_EQ(c.format, SampleFormat::F32);
    ASSERT_TRUE(wait_until([&] { return got.size() >= input.size(); }));
    // The stream is still open and may append. Declared last, the lock is released before the
    // stream closes, so closing cannot wait on a callback that waits for this mutex.
    std::lock_guard lock(got.mutex);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), got.samples.begin()));
}

TEST(CaptureDisk, DevicesAreFoundByName) {
    ScratchDir dir;
    use_disk_driver(dir, std::string(4'000, '\0'));
    auto names = list_input_devices();
    ASSERT_TRUE(names.has_value()) << names.error();
    ASSERT_FALSE(names->empty());

    Collector<float> got;
    auto named = open_capture(names->front(), got.callbacks());
    ASSERT_TRUE(named.has_value()) << named.error().text;
    EXPECT_GT((*named)->config().sample_rate, 0u);
    EXPECT_GT((*named)->config().channels, 0u);
    // Closes the stream before the failing opens below; `named` itself still holds a value, now a
    // null pointer.
    named->reset();

    // A name that the machine does list is skipped. The others must set no_device, which tells a
    // missing device from a driver that fails.
    for (const char* missing : {"No such microphone", " ", "disk"}) {
        if (std::find(names->begin(), names->end(), missing) != names->end()) continue;
        auto r = open_capture(missing, got.callbacks());
        ASSERT_FALSE(r.has_value()) << missing;
        EXPECT_TRUE(r.error().no_device) << missing;
    }
}

// A stream whose device stops is reported once through the error callback, not again.
TEST(CaptureDisk, StoppedDeviceIsReportedOnce) {
    ScratchDir dir;
    use_disk_driver(dir, std::string(4'000, '\0'));
    std::atomic<int> errors{0};
    std::atomic<int> blocks{0};
    std::mutex text_mutex;
    std::string text;
    CaptureCallbacks cb{[&](const CaptureBlock&) { ++blocks; },
                        [&](const std::string& t) {
                            // The text is stored before the count goes up, so whoever sees errors
                            // > 0 finds the text in place.
                            std::lock_guard lock(text_mutex);
                            text = t;
                            ++errors;
                        }};
    auto stream = open_capture("", std::move(cb));
    ASSERT_TRUE(stream.has_value()) << stream.error().text;
    ASSERT_TRUE(wait_until([&] { return blocks.load() >= 4; }));
    EXPECT_EQ(errors.load(), 0);  // a healthy stream that delivers blocks reports nothing
    // Standing in for a device that went away: SDL no longer plays it.
    SDL_PauseAudioDevice(sdl_device_of(**stream), 1);
    ASSERT_TRUE(wait_until([&] { return errors.load() > 0; }, 5s));
    std::this_thread::sleep_for(300ms);  // a window in which a second report would show
    EXPECT_EQ(errors.load(), 1);
    std::lock_guard lock(text_mutex);
    EXPECT_FALSE(text.empty());
}

}  // namespace
}  // namespace qv::platform
