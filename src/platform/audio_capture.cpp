/*
 * Lists microphones and records from them through SDL. Opening by name asks SDL for the device's
 * own settings, turns them into a CaptureConfig and starts an SdlCapture with it. From then on two
 * threads serve the stream: SDL's audio thread hands each block to on_data, and a watcher thread
 * polls the device and reports a stop through on_error. Each user of SDL audio here pairs
 * acquire_sdl_audio with release_sdl_audio, and a stream keeps its reference until its device is
 * closed.
 */
#include "platform/audio_capture.h"

#include "platform/sdl_audio.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace qv::platform {
namespace {

// What a device gets when it reports 0 for a value: SDL converts from whatever it really
// delivers, so any sane value works, and the microphone ends up mono at 44,100 Hz anyway.
constexpr std::uint32_t kFallbackRate = 44'100;
constexpr std::uint16_t kFallbackChannels = 1;

// How often a running stream's device status is looked at (SDL reports no errors itself).
constexpr auto kStatusPollInterval = std::chrono::milliseconds(50);

constexpr const char* kStoppedText = "the capture device stopped";

SDL_AudioFormat to_sdl(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32: return AUDIO_F32SYS;
        case SampleFormat::I32: return AUDIO_S32SYS;
        case SampleFormat::I16: return AUDIO_S16SYS;
        case SampleFormat::U16: return AUDIO_U16SYS;
    }
    return AUDIO_F32SYS;
}

// Formats outside the four (8-bit, other byte order, unknown) are taken as float: SDL
// converts them, so no device is refused for its format.
SampleFormat from_sdl(SDL_AudioFormat f) {
    switch (f) {
        case AUDIO_S32SYS: return SampleFormat::I32;
        case AUDIO_S16SYS: return SampleFormat::I16;
        case AUDIO_U16SYS: return SampleFormat::U16;
        default: return SampleFormat::F32;
    }
}

// A spec of all zeros, as open_capture passes when the default cannot be described, becomes 44,100
// Hz, one channel and F32.
CaptureConfig config_from_spec(const SDL_AudioSpec& spec) {
    CaptureConfig c;
    c.sample_rate = spec.freq > 0 ? static_cast<std::uint32_t>(spec.freq) : kFallbackRate;
    c.channels = spec.channels > 0 ? static_cast<std::uint16_t>(spec.channels) : kFallbackChannels;
    c.format = from_sdl(spec.format);
    return c;
}

// Owns one open device, its watcher thread and one reference to SDL audio. The configuration and
// callbacks are not changed after construction, so both threads read them without the lock.
class SdlCapture final : public CaptureStream {
public:
    SdlCapture(CaptureConfig config, CaptureCallbacks callbacks)
        : config_(config), callbacks_(std::move(callbacks)) {}

    // The order matters: the watcher is joined first because it queries the device, then the
    // device is closed so that no callback can still use this object, and SDL audio is released
    // last. The callbacks must not destroy the stream, as their own thread would then be waited
    // for.
    ~SdlCapture() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
        if (audio_initialised_) release_sdl_audio();
    }

    // On failure the object is simply dropped: device_ is still 0 and no watcher runs, so the
    // destructor has only the audio reference to give back.
    std::expected<void, CaptureOpenError> start(const std::string& device_name) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(config_.sample_rate);
        want.format = to_sdl(config_.format);
        want.channels = static_cast<Uint8>(std::min<std::uint16_t>(config_.channels, 255));
        want.samples = 0;  // SDL's default buffer size
        want.callback = &SdlCapture::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // The 1 asks for a capture device, and a null name for the default one. The final 0 allows
        // no changes to the wanted format, so SDL converts and the blocks arrive as config_
        // describes them.
        device_ = SDL_OpenAudioDevice(device_name.empty() ? nullptr : device_name.c_str(), 1, &want, &have, 0);
        if (device_ == 0) return std::unexpected(CaptureOpenError{false, SDL_GetError()});
        // Devices open paused. Recording starts before the watcher does, or the watcher could take
        // the paused state for a stopped device.
        SDL_PauseAudioDevice(device_, 0);
        watcher_ = std::thread([this] { watch(); });
        return {};
    }

    const CaptureConfig& config() const override { return config_; }
    SDL_AudioDeviceID device() const { return device_; }

    // Set once SDL audio has been acquired for this stream, so the destructor never releases a
    // reference that was not taken.
    bool audio_initialised_ = false;

private:
    // Runs on SDL's thread. len counts bytes, while the spans count samples over all channels:
    // 4096 bytes of F32 are 1024 samples, or 512 stereo frames. The casts rely on the device
    // having been opened in config_.format.
    static void SDLCALL callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlCapture*>(userdata);
        if (!self->callbacks_.on_data || len <= 0) return;
        const auto bytes = static_cast<std::size_t>(len);
        try {
            switch (self->config_.format) {
                case SampleFormat::F32:
                    self->callbacks_.on_data(
                        std::span<const float>(reinterpret_cast<const float*>(stream), bytes / sizeof(float)));
                    break;
                case SampleFormat::I32:
                    self->callbacks_.on_data(std::span<const std::int32_t>(
                        reinterpret_cast<const std::int32_t*>(stream), bytes / sizeof(std::int32_t)));
                    break;
                case SampleFormat::I16:
                    self->callbacks_.on_data(std::span<const std::int16_t>(
                        reinterpret_cast<const std::int16_t*>(stream), bytes / sizeof(std::int16_t)));
                    break;
                case SampleFormat::U16:
                    self->callbacks_.on_data(std::span<const std::uint16_t>(
                        reinterpret_cast<const std::uint16_t*>(stream), bytes / sizeof(std::uint16_t)));
                    break;
            }
        } catch (...) {
            // Nothing may leave SDL's thread; the block is lost.
        }
    }

    // SDL has no error callback: a stream whose device stops playing (unplugged, the
    // server gone) is reported once.
    void watch() {
        std::unique_lock lock(mutex_);
        // Sleeps up to one interval but wakes at once when the destructor sets stopping_; a true
        // result ends the thread without a report.
        while (!wake_.wait_for(lock, kStatusPollInterval, [this] { return stopping_; })) {
            if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING) continue;
            // The callback runs without the lock, so a slow one does not hold up the destructor at
            // the mutex, only at the join.
            lock.unlock();
            if (callbacks_.on_error) {
                try {
                    callbacks_.on_error(kStoppedText);
                } catch (...) {
                }
            }
            return;
        }
    }

    CaptureConfig config_;
    CaptureCallbacks callbacks_;
    SDL_AudioDeviceID device_ = 0;
    std::thread watcher_;
    // Guards stopping_, the one field that the destructor and the watcher both use while it can
    // change.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

// Index of the first capture device called `name`; none when there is none.
std::optional<int> find_input_device(const std::string& name) {
    // A negative count, which SDL gives when it cannot list devices, skips the loop and ends as
    // not found. Of several devices with the same name, the first is taken.
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i) {
        const char* dev = SDL_GetAudioDeviceName(i, 1);
        if (dev && name == dev) return i;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_input_devices() {
    if (auto r = acquire_sdl_audio(); !r) return std::unexpected(std::move(r.error()));
    std::vector<std::string> names;
    const int n = SDL_GetNumAudioDevices(1);
    if (n < 0) {
        // Copied before the release, as SDL's error text sits in a buffer that later calls may
        // overwrite.
        std::string text = SDL_GetError();
        release_sdl_audio();
        return std::unexpected(std::move(text));
    }
    for (int i = 0; i < n; ++i) {
        // Devices without a name are left out, so a position in this list is not always SDL's
        // device index.
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(name);
    }
    release_sdl_audio();
    return names;
}

std::expected<std::unique_ptr<CaptureStream>, CaptureOpenError> open_capture_with_config(
    const std::string& device_name, CaptureConfig config, CaptureCallbacks callbacks) {
    // Zeros are replaced before the stream is built, so config() reports the values that are
    // really asked for.
    if (config.sample_rate == 0) config.sample_rate = kFallbackRate;
    if (config.channels == 0) config.channels = kFallbackChannels;
    auto stream = std::make_unique<SdlCapture>(config, std::move(callbacks));
    // When this fails, the stream is destroyed with its flag still false and releases nothing.
    if (auto r = acquire_sdl_audio(); !r) return std::unexpected(CaptureOpenError{false, std::move(r.error())});
    stream->audio_initialised_ = true;
    if (auto r = stream->start(device_name); !r) return std::unexpected(std::move(r.error()));
    return stream;
}

std::expected<std::unique_ptr<CaptureStream>, CaptureOpenError> open_capture(const std::string& device_name,
                                                                             CaptureCallbacks callbacks) {
    if (auto r = acquire_sdl_audio(); !r) return std::unexpected(CaptureOpenError{false, std::move(r.error())});
    // Held until the stream has its own reference, so the device list stays valid.
    struct Release {
        ~Release() { release_sdl_audio(); }
    } release;

    SDL_AudioSpec spec{};
    if (device_name.empty()) {
        char* default_name = nullptr;
        // On success SDL allocates the name, which is not needed here and is freed at once; only
        // the spec is kept.
        if (SDL_GetDefaultAudioInfo(&default_name, &spec, 1) == 0) {
            SDL_free(default_name);
        } else if (SDL_GetNumAudioDevices(1) <= 0) {
            // The flag is true when there is no device to open, here and for an unknown name
            // below; other failures carry false.
            return std::unexpected(CaptureOpenError{true, SDL_GetError()});
        } else {
            // The driver cannot name its default: open SDL's default with fallbacks.
            spec = SDL_AudioSpec{};
        }
    } else {
        auto index = find_input_device(device_name);
        if (!index) return std::unexpected(CaptureOpenError{true, {}});
        if (SDL_GetAudioDeviceSpec(*index, 1, &spec) != 0) {
            return std::unexpected(CaptureOpenError{false, SDL_GetError()});
        }
    }
    // The stream takes its own reference inside this call, before the one held by release is
    // dropped on return.
    return open_capture_with_config(device_name, config_from_spec(spec), std::move(callbacks));
}

// Gives 0, which SDL never uses for an open device, when the stream is of another class.
SDL_AudioDeviceID sdl_device_of(const CaptureStream& stream) {
    const auto* sdl = dynamic_cast<const SdlCapture*>(&stream);
    return sdl ? sdl->device() : 0;
}

}  // namespace qv::platform
