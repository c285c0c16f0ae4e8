/*
 * Turns captured microphone blocks of four sample formats into mono at 44,100 Hz and appends them
 * to a shared queue. Opening a stream builds one callback state per stream, which the data
 * callback shares and whose queue the caller supplies. Channel count and step are filled in only
 * after the stream has opened, under the queue's mutex, which also guards each append. Failures to
 * open are returned to the caller, while errors from a running stream are sent as events.
 */
#include "audio/mic.h"

#include <variant>

namespace qv {
namespace {

// Averages each interleaved frame to mono, then repeats or skips whole frames without
// interpolating. At 48,000 Hz the step is 0.91875: the first frame leaves the phase at 0.91875 and
// appends nothing, the second reaches 1.8375, appends one sample and leaves 0.8375. At 22,050 Hz
// the step is 2, so each frame is appended twice.
template <class T, class Convert>
void append_block(MicCallbackState& state, std::span<const T> block, Convert convert) noexcept {
    std::lock_guard lock(state.queue->mutex);
    const std::size_t channels = state.channels;
    if (channels == 0) return;
    auto& q = state.queue->samples;
    for (std::size_t start = 0; start < block.size(); start += channels) {
        const std::size_t end = std::min(block.size(), start + channels);
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i) sum += convert(block[i]);
        // Divides by the full channel count even for a cut-off last frame, so its absent channels
        // count as silence.
        const float v = sum / static_cast<float>(channels);
        // The fraction left over carries into the next block, so block boundaries do not disturb
        // the rate.
        state.phase += state.step;
        // A full ring drops its oldest sample for each new one: it keeps the newest 0.2 s.
        while (state.phase >= 1.0) {
            q.push_back(v);
            state.phase -= 1.0;
        }
    }
}

}  // namespace

void on_mic_input_f32(MicCallbackState& state, std::span<const float> block) noexcept {
    append_block(state, block, [](float x) { return x; });
}

void on_mic_input_i32(MicCallbackState& state, std::span<const std::int32_t> block) noexcept {
    append_block(state, block, [](std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; });
}

void on_mic_input_i16(MicCallbackState& state, std::span<const std::int16_t> block) noexcept {
    append_block(state, block, [](std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; });
}

void on_mic_input_u16(MicCallbackState& state, std::span<const std::uint16_t> block) noexcept {
    // Unsigned samples are centred on 32,768: that value gives 0, and 0 gives -1.
    append_block(state, block,
                 [](std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32'768) * 0x1p-15f; });
}

void on_mic_stream_error(const Sender<EngineEvent>& events, const std::string& error) {
    events.send(event::MicFailed{"マイク接続エラー: " + error});
}

std::expected<std::unique_ptr<platform::CaptureStream>, std::string> start_mic_input(
    AudioLayers& layers, const std::string& device, std::shared_ptr<MicQueue> queue, Sender<EngineEvent> events) {
    // Shared because the callback must exist before the stream's configuration can be read, and
    // keeps using the state after this function returns.
    auto state = std::make_shared<MicCallbackState>();
    state->queue = queue;

    platform::CaptureCallbacks callbacks;
    callbacks.on_data = [state](const platform::CaptureBlock& block) {
        std::visit(
            [&](const auto& samples) {
                using T = typename std::decay_t<decltype(samples)>::value_type;
                if constexpr (std::is_same_v<T, float>) {
                    on_mic_input_f32(*state, samples);
                } else if constexpr (std::is_same_v<T, std::int32_t>) {
                    on_mic_input_i32(*state, samples);
                } else if constexpr (std::is_same_v<T, std::int16_t>) {
                    on_mic_input_i16(*state, samples);
                } else {
                    on_mic_input_u16(*state, samples);
                }
            },
            block);
    };
    callbacks.on_error = [events = std::move(events)](const std::string& error) {
        on_mic_stream_error(events, error);
    };

    auto stream = layers.open_capture(device, std::move(callbacks));
    if (!stream) {
        if (stream.error().no_device) return std::unexpected(std::string(kMicNotFound));
        return std::unexpected(kMicOpenFailed + stream.error().text);
    }
    const auto& config = (*stream)->config();
    // A rate or channel count of 0 would never advance the resampler; refuse it here.
    if (config.sample_rate == 0 || config.channels == 0) return std::unexpected(std::string(kMicBadConfig));
    {
        // The callback may already run; it reads these under the same lock.
        std::lock_guard lock(queue->mutex);
        state->channels = config.channels;
        state->step = 44'100.0 / static_cast<double>(config.sample_rate);
    }
    // Hands the open stream to the caller, who then owns it.
    return std::move(*stream);
}

std::vector<std::string> list_input_device_names(AudioLayers& layers) {
    auto names = layers.input_devices();
    if (!names) return {};
    return std::move(*names);
}

}  // namespace qv
