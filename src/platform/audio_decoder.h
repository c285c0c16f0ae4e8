#pragma once
// Audio file decoder over FFmpeg. Opens a file by path, recognises the container by its
// content (only the file protocol and the audio formats the system accepts), and converts
// to the requested layout. Errors are the decoder library's own text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/time_span.h"

namespace qv::platform {

inline constexpr std::uint32_t kMixSampleRate = 44'100;

enum class DecodeLayout {
    Stereo44100,       // interleaved left/right float at 44,100 Hz; mono is copied to both channels unchanged
    FirstChannelNative, // the first channel only, at the file's own sample rate
    // The first channel at 11,025 Hz for analysis: the rate is converted by linear
    // interpolation between neighbouring input samples, without any filter.
    FirstChannel11025,
};

inline constexpr std::uint32_t kAnalysisSampleRate = 11'025;

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    static std::expected<std::unique_ptr<AudioDecoder>, std::string> open(const std::filesystem::path& path,
                                                                         DecodeLayout layout = DecodeLayout::Stereo44100);

    // Total length before conversion, matching the decoded length; none when it cannot be known.
    virtual std::optional<TimeSpan> duration() const = 0;
    // Rate and channel count of what `read` delivers (2 and 44,100 for Stereo44100).
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint32_t channels() const = 0;

    // Fills `out` with the next interleaved samples in order; returns how many were written.
    // 0 means the end of the file (a decoding error mid-file also ends it). Samples that are
    // not finite are delivered as 0.
    virtual std::size_t read(std::span<float> out) = 0;

    // Next `read` starts exactly at `position` (clamped to the end).
    virtual std::expected<void, std::string> seek(TimeSpan position) = 0;

    // The system's text of a failed read of the file (a disk or share gone mid-file), which
    // ended the stream early; none while every read succeeded or merely reached the end.
    virtual std::optional<std::string> read_error() const { return std::nullopt; }
};

}  // namespace qv::platform
