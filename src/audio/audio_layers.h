#pragma once
// What the engine needs from the platform: a decoder per file, the default output device and
// microphone capture. The engine holds them through this interface so that tests can drive it
// against fakes; `real_audio_layers` is the one that goes to the operating system.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/time_span.h"
#include "platform/audio_capture.h"
#include "platform/audio_output.h"

namespace qv {

// Interleaved stereo float at 44,100 Hz, in order; a read of 0 samples means the end.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual std::size_t read(std::span<float> out) noexcept = 0;
};

// An opened, decoded file: its samples plus what the engine asks of the decoder.
class DecodedTrack : public SampleSource {
public:
    virtual std::optional<TimeSpan> duration() const = 0;
    virtual std::expected<void, std::string> seek(TimeSpan position) = 0;
};

class AudioLayers {
public:
    virtual ~AudioLayers() = default;

    // File-system or decoder text on failure.
    virtual std::expected<std::unique_ptr<DecodedTrack>, std::string> open_track(const std::filesystem::path& path) = 0;
    virtual std::expected<std::unique_ptr<platform::AudioOutput>, std::string> open_output(
        std::shared_ptr<platform::PullSource> source, float volume) = 0;
    virtual std::expected<std::unique_ptr<platform::CaptureStream>, platform::CaptureOpenError> open_capture(
        const std::string& device, platform::CaptureCallbacks callbacks) = 0;
    virtual std::expected<std::vector<std::string>, std::string> input_devices() = 0;
};

std::shared_ptr<AudioLayers> real_audio_layers();

}  // namespace qv
