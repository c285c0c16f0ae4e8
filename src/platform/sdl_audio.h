#pragma once
// Pieces shared by the SDL audio layers.

#include <SDL.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/audio_capture.h"

namespace qv::platform {

// Sets flush-to-zero and denormals-are-zero for the calling thread. Audio callbacks call it:
// long stretches of silence otherwise leave subnormal numbers in smoothing state, which
// makes the per-sample arithmetic several times slower.
void enable_flush_to_zero() noexcept;

// SDL's audio subsystem, counted: the engine thread opens devices while the user
// interface lists them, and SDL's own count is not safe across threads.
std::expected<void, std::string> acquire_sdl_audio();
void release_sdl_audio();

// Opens `device_name` (empty: the default input) with exactly `config`; SDL converts from
// what the device delivers. `open_capture` calls it with the device's default
// configuration; tests call it to choose the sample format.
std::expected<std::unique_ptr<CaptureStream>, CaptureOpenError> open_capture_with_config(
    const std::string& device_name, CaptureConfig config, CaptureCallbacks callbacks);

// The SDL device behind a stream opened here (tests pause it to stand for a lost device).
SDL_AudioDeviceID sdl_device_of(const CaptureStream& stream);

}  // namespace qv::platform
