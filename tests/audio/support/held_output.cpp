#include "audio/support/held_output.h"

#include <algorithm>
#include <chrono>

namespace qv::test {
namespace {

class HeldSource final : public platform::PullSource {
public:
    HeldSource(std::shared_ptr<platform::PullSource> source, std::shared_ptr<HeldOutputLayers::Gate> gate)
        : source_(std::move(source)), gate_(std::move(gate)) {}

    void fill(std::span<float> out) noexcept override {
        bool open = false;
        {
            // While held, a callback lasts as long as its silence would play, so an unpaced
            // driver does not write gigabytes of it; letting go ends the wait at once.
            std::unique_lock lock(gate_->mutex);
            const auto plays = std::chrono::microseconds(out.size() / 2 * 1'000'000 / 44'100);
            open = gate_->opened.wait_for(lock, plays, [&] { return gate_->open; });
        }
        if (open) {
            source_->fill(out);
        } else {
            std::fill(out.begin(), out.end(), 0.0f);
        }
    }

private:
    std::shared_ptr<platform::PullSource> source_;
    std::shared_ptr<HeldOutputLayers::Gate> gate_;
};

}  // namespace

HeldOutputLayers::HeldOutputLayers(std::shared_ptr<AudioLayers> inner) : inner_(std::move(inner)) {}

void HeldOutputLayers::let_go() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
    }
    gate_->opened.notify_all();
}

std::expected<std::unique_ptr<platform::AudioOutput>, std::string> HeldOutputLayers::open_output(
    std::shared_ptr<platform::PullSource> source, float volume) {
    return inner_->open_output(std::make_shared<HeldSource>(std::move(source), gate_), volume);
}

}  // namespace qv::test
