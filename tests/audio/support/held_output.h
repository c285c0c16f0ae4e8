#pragma once
// The program's own layers with the output held: until the test lets it go, the device gets
// silence and the mix is not pulled, so nothing plays however fast the driver runs. SDL's disk
// driver runs unpaced in tests; without the hold it can render a whole track before the
// engine's next command lands.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "audio/audio_layers.h"

namespace qv::test {

class HeldOutputLayers final : public AudioLayers {
public:
    explicit HeldOutputLayers(std::shared_ptr<AudioLayers> inner = real_audio_layers());

    // From here on the output pulls the mix.
    void let_go();

    std::expected<std::unique_ptr<DecodedTrack>, std::string> open_track(const std::filesystem::path& path) override {
        return inner_->open_track(path);
    }
    std::expected<std::unique_ptr<platform::AudioOutput>, std::string> open_output(
        std::shared_ptr<platform::PullSource> source, float volume) override;
    std::expected<std::unique_ptr<platform::CaptureStream>, platform::CaptureOpenError> open_capture(
        const std::string& device, platform::CaptureCallbacks callbacks) override {
        return inner_->open_capture(device, std::move(callbacks));
    }
    std::expected<std::vector<std::string>, std::string> input_devices() override { return inner_->input_devices(); }

    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };

private:
    std::shared_ptr<AudioLayers> inner_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace qv::test
