#pragma once
// The working values of the mix, the master level, the monitor and the microphone, and what
// the engine was last sent of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class MixMode : std::uint8_t { Ballroom = 0, Dance = 1 };

struct MicSettings {
    std::string device;
    float gain = 0.0f;
    bool enabled = false;
};

struct MixControls {
    MixMode mix_mode = MixMode::Dance;
    bool tempo_match = false;
    bool auto_gain = true;
    float fade = 8.0f;
    float start_before_end = 8.0f;
    bool detect = true;
    float drop_db = 6.0f;
    float hold = 3.0f;
    float tail = 90.0f;
    float master_level = 0.8f;
    bool monitor_on = true;
    float monitor_volume = 0.7f;
    bool mic_on = false;
    float mic_gain = 0.7f;
    std::string mic_device;
    std::vector<std::string> input_devices;
    float mic_level = 0.0f;
    std::optional<MicSettings> last_sent_mic;
    std::optional<float> last_sent_monitor_volume;
};

// Tempo matching is asked of the engine only in Dance.
inline bool tempo_match_wanted(const MixControls& mix) { return mix.mix_mode == MixMode::Dance && mix.tempo_match; }

}  // namespace qv
