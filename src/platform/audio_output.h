#pragma once
// Default audio output over SDL2: 44,100 Hz stereo float pulled from one endless source on the
// device's callback thread; the volume factor is applied after the source.

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace qv::platform {

// Pulled on the callback thread: fill `out` (interleaved stereo) completely. Must not block
// on anything slow, allocate or throw.
class PullSource {
public:
    virtual ~PullSource() = default;
    virtual void fill(std::span<float> out) noexcept = 0;
};

class AudioOutput {
public:
    // Closes the device, waiting for a running callback: never destroy an output while
    // holding a lock that the source's `fill` takes.
    virtual ~AudioOutput() = default;

    // Opens the default output device and starts pulling `source`. Error: SDL's text.
    static std::expected<std::unique_ptr<AudioOutput>, std::string> open_default(std::shared_ptr<PullSource> source,
                                                                                 float volume);

    virtual void set_volume(float volume) = 0;
    virtual float volume() const = 0;
};

}  // namespace qv::platform
