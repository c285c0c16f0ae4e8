/*
 * Implements AudioLayers on top of the platform's decoding, output and capture functions.
 * spawn_audio_engine passes a shared instance on to spawn_audio_engine_on, whereas
 * list_input_device_names needs one only for the length of its call. Failures to open come back as
 * std::expected errors, while a decoder that throws during a read ends its track.
 */
#include "audio/audio_layers.h"
#include "audio/engine.h"
#include "audio/engine_core.h"
#include "audio/mic.h"
#include "platform/audio_decoder.h"
#include "platform/file_probe.h"

namespace qv {
namespace {

class DecoderTrack final : public DecodedTrack {
public:
    explicit DecoderTrack(std::unique_ptr<platform::AudioDecoder> decoder) : decoder_(std::move(decoder)) {}

    // An exception that left a noexcept function would terminate the program, so whatever the
    // decoder throws is turned into a count of zero here.
    std::size_t read(std::span<float> out) noexcept override {
        try {
            return decoder_->read(out);
        } catch (...) {
            return 0;  // a decoder that fails mid-file ends the track
        }
    }
    std::optional<TimeSpan> duration() const override { return decoder_->duration(); }
    std::expected<void, std::string> seek(TimeSpan position) override { return decoder_->seek(position); }

private:
    std::unique_ptr<platform::AudioDecoder> decoder_;
};

class PlatformLayers final : public AudioLayers {
public:
    // The readability check runs before the decoder opens the file, so for an unreadable file its
    // error text is the one returned.
    std::expected<std::unique_ptr<DecodedTrack>, std::string> open_track(const std::filesystem::path& path) override {
        // The file system's own text for a file that cannot be read at all.
        if (auto readable = platform::check_readable(path); !readable) return std::unexpected(readable.error());
        auto decoder = platform::AudioDecoder::open(path, platform::DecodeLayout::Stereo44100);
        if (!decoder) return std::unexpected(decoder.error());
        return std::make_unique<DecoderTrack>(std::move(*decoder));
    }

    std::expected<std::unique_ptr<platform::AudioOutput>, std::string> open_output(
        std::shared_ptr<platform::PullSource> source, float volume) override {
        return platform::AudioOutput::open_default(std::move(source), volume);
    }

    std::expected<std::unique_ptr<platform::CaptureStream>, platform::CaptureOpenError> open_capture(
        const std::string& device, platform::CaptureCallbacks callbacks) override {
        return platform::open_capture(device, std::move(callbacks));
    }

    std::expected<std::vector<std::string>, std::string> input_devices() override {
        return platform::list_input_devices();
    }
};

}  // namespace

std::shared_ptr<AudioLayers> real_audio_layers() { return std::make_shared<PlatformLayers>(); }

std::pair<Sender<EngineCommand>, Receiver<EngineEvent>> spawn_audio_engine() {
    return spawn_audio_engine_on(real_audio_layers());
}

std::vector<std::string> list_input_device_names() {
    // The call with an argument selects another overload, so this function does not call itself.
    PlatformLayers layers;
    return list_input_device_names(layers);
}

}  // namespace qv
