#pragma once
// Microphone capture: the device's frames are reduced to mono, brought to 44,100 Hz by a phase
// accumulator and appended to the queue that the mix renderer reads 512 samples per block.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_layers.h"
#include "audio/engine_messages.h"
#include "common/channel.h"

namespace qv {

inline constexpr std::size_t kMicQueueLimit = 8'820;  // the newest 0.2 s

struct MicQueue {
    std::mutex mutex;
    std::deque<float> samples;
};

// State of one started stream's data callback. `channels` stays 0 until the stream's
// configuration is known; blocks that arrive before that are dropped.
struct MicCallbackState {
    std::shared_ptr<MicQueue> queue;
    std::uint32_t channels = 0;
    double phase = 0.0;
    double step = 1.0;  // 44,100 ÷ the device's sample rate
};

void on_mic_input_f32(MicCallbackState& state, std::span<const float> block) noexcept;
void on_mic_input_i32(MicCallbackState& state, std::span<const std::int32_t> block) noexcept;
void on_mic_input_i16(MicCallbackState& state, std::span<const std::int16_t> block) noexcept;
void on_mic_input_u16(MicCallbackState& state, std::span<const std::uint16_t> block) noexcept;
void on_mic_stream_error(const Sender<EngineEvent>& events, const std::string& error);

inline constexpr const char* kMicNotFound = "マイクが見つかりません";
inline constexpr const char* kMicBadConfig = "マイクの設定が不正です（サンプルレートまたはチャンネル数が0）";

std::expected<std::unique_ptr<platform::CaptureStream>, std::string> start_mic_input(
    AudioLayers& layers, const std::string& device, std::shared_ptr<MicQueue> queue, Sender<EngineEvent> events);

// Input device names in the layer's order; an enumeration error gives an empty list.
std::vector<std::string> list_input_device_names(AudioLayers& layers);
std::vector<std::string> list_input_device_names();

}  // namespace qv
