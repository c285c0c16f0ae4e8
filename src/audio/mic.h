#pragma once
// Microphone capture: the device's frames are reduced to mono, brought to 44,100 Hz by a phase
// accumulator and appended to the queue that the mix renderer reads 512 samples per block.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

// The newest samples in a ring of fixed size: the capture callback appends and the renderer takes
// without ever allocating or freeing on either thread. Appending to a full ring drops the oldest.
class MicRing {
public:
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept { head_ = size_ = 0; }

    void push_back(float v) noexcept {
        buffer_[(head_ + size_) % kMicQueueLimit] = v;
        if (size_ < kMicQueueLimit) {
            ++size_;
        } else {
            head_ = (head_ + 1) % kMicQueueLimit;
        }
    }

    // Moves up to out.size() of the oldest samples into `out`; returns how many.
    std::size_t take_front(std::span<float> out) noexcept {
        const std::size_t n = std::min(out.size(), size_);
        for (std::size_t i = 0; i < n; ++i) out[i] = buffer_[(head_ + i) % kMicQueueLimit];
        head_ = (head_ + n) % kMicQueueLimit;
        size_ -= n;
        return n;
    }

    // `n` copies of `v` (at most the ring's size), replacing what was there.
    void assign(std::size_t n, float v) noexcept {
        clear();
        for (std::size_t i = 0; i < n; ++i) push_back(v);
    }

    // The samples, oldest first (for checks; not for the audio threads).
    std::vector<float> to_vector() const {
        std::vector<float> out(size_);
        for (std::size_t i = 0; i < size_; ++i) out[i] = buffer_[(head_ + i) % kMicQueueLimit];
        return out;
    }

private:
    std::array<float, kMicQueueLimit> buffer_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct MicQueue {
    std::mutex mutex;
    MicRing samples;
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
// Said before the system's text when the microphone cannot be opened.
inline constexpr const char* kMicOpenFailed = "マイク（MC）を開けません: ";
inline constexpr const char* kMicBadConfig = "マイクの設定が不正です（サンプルレートまたはチャンネル数が0）";

std::expected<std::unique_ptr<platform::CaptureStream>, std::string> start_mic_input(
    AudioLayers& layers, const std::string& device, std::shared_ptr<MicQueue> queue, Sender<EngineEvent> events);

// Input device names in the layer's order; an enumeration error gives an empty list.
std::vector<std::string> list_input_device_names(AudioLayers& layers);
std::vector<std::string> list_input_device_names();

}  // namespace qv
