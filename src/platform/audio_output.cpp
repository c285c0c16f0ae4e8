/*
 * Plays one endless stereo source on the default SDL device. Opening builds the output object,
 * then starts it, and from then on SDL's callback thread fills each buffer from the source and
 * scales it by the volume. The volume is the only value both sides change or read while playing,
 * so it is atomic.
 */
#include "platform/audio_output.h"

#include "platform/sdl_audio.h"

#include <SDL.h>

#include <cmath>

namespace qv::platform {
namespace {

constexpr int kChannels = 2;
constexpr int kRate = 44'100;
// At 44,100 frames a second this is about 93 ms a buffer, so a volume change is heard only from
// the next buffer filled.
constexpr Uint16 kBufferFrames = 4'096;

class SdlOutput final : public AudioOutput {
public:
    SdlOutput(std::shared_ptr<PullSource> source, float volume) : source_(std::move(source)) { set_volume(volume); }

    // Closing waits for a running callback to return, so the caller must not hold any
    // lock that the source takes inside `fill`.
    ~SdlOutput() override {
        // The device closes first, while the source and volume the callback uses still exist. An
        // id of 0 means opening never succeeded.
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        if (audio_initialised_) release_sdl_audio();
    }

    std::expected<void, std::string> start() {
        if (auto r = acquire_sdl_audio(); !r) return r;
        // Set before the device is opened, so a failed open still releases SDL audio in the
        // destructor.
        audio_initialised_ = true;
        SDL_AudioSpec want{};
        want.freq = kRate;
        want.format = AUDIO_F32SYS;
        want.channels = kChannels;
        want.samples = kBufferFrames;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts to whatever the device really wants.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return std::unexpected(std::string(SDL_GetError()));
        SDL_PauseAudioDevice(device_, 0);
        return {};
    }

    // NaN and infinities become silence; finite values are not clamped, so 2 doubles the samples.
    void set_volume(float volume) override { volume_.store(std::isfinite(volume) ? volume : 0.0f); }
    float volume() const override { return volume_.load(); }

private:
    static void SDLCALL callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlOutput*>(userdata);
        enable_flush_to_zero();
        // SDL gives the length in bytes: 32,768 bytes are 8,192 floats, or 4,096 stereo frames.
        std::span<float> out(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float));
        self->source_->fill(out);
        const float v = self->volume_.load(std::memory_order_relaxed);
        for (float& x : out) x *= v;
    }

    std::shared_ptr<PullSource> source_;
    std::atomic<float> volume_{1.0f};
    SDL_AudioDeviceID device_ = 0;
    bool audio_initialised_ = false;
};

class SilentSource final : public PullSource {
public:
    void fill(std::span<float> out) noexcept override {
        for (float& x : out) x = 0.0f;
    }
};

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, std::string> AudioOutput::open_default(std::shared_ptr<PullSource> source,
                                                                                   float volume) {
    if (!source) source = std::make_shared<SilentSource>();
    auto out = std::make_unique<SdlOutput>(std::move(source), volume);
    if (auto r = out->start(); !r) return std::unexpected(std::move(r.error()));
    return out;
}

}  // namespace qv::platform
