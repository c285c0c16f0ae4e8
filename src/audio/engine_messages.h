#pragma once
// The messages that drive the audio engine (commands from the user interface) and the ones it
// answers with (events from the engine thread, the mix renderer and the microphone). Each
// variant list keeps its declared order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "beats/beat_map.h"
#include "common/time_span.h"
#include "stream/stream_tap.h"

namespace qv {

// Chosen by the user interface for every load or prepared next track; the engine never invents one.
using PlayId = std::uint64_t;

// Beat maps are shared read-only between threads; copying the pointer never copies the map.
using SharedBeatMap = std::shared_ptr<const BeatMap>;

namespace command {

// Open the track on the current deck at its own speed, replacing every deck.
struct Load {
    std::filesystem::path path;
    std::optional<float> bpm;
    PlayId play_id = 0;
};

// Open the track that follows the playing one on the next deck; no path clears the next deck.
struct PrepareNext {
    std::optional<std::filesystem::path> path;
    std::optional<float> bpm;  // the next track's tempo
    PlayId current_id = 0;
    PlayId next_id = 0;
    std::optional<SharedBeatMap> beat_map;
};

struct SetBeatMap {
    PlayId play_id = 0;
    std::optional<SharedBeatMap> beat_map;
};

struct Stop {};

struct SetPaused {
    bool paused = false;
};

struct SetBpm {
    std::optional<float> bpm;
    PlayId play_id = 0;
};

struct Seek {
    PlayId play_id = 0;
    TimeSpan position;
};

// Local output only, 0 to 1; the mix and the stream are not affected.
struct SetMonitorVolume {
    float volume = 0.0f;
};

struct SetMixSettings {
    float master_gain = 0.8f;
    float fade = 8.0f;              // seconds; 0 cuts and turns the volume-drop start off
    float start_before_end = 8.0f;  // seconds of real time left when the transition starts
    float drop_db = 6.0f;
    float hold = 3.0f;              // seconds
    float tail = 90.0f;             // seconds before the end in which a drop is looked for
    bool auto_gain = true;
    bool tempo_match = false;
    bool reset_tempo = false;
    bool detect = true;
};

struct SetMic {
    std::string device;  // empty: the default input device
    float gain = 0.7f;
    bool enabled = false;
};

// A tap installs the stream (CONNECT); none removes it (DISCONNECT).
struct SetStreamTap {
    std::optional<StreamTap> tap;
};

}  // namespace command

using EngineCommand =
    std::variant<command::Load, command::PrepareNext, command::SetBeatMap, command::Stop, command::SetPaused,
                 command::SetBpm, command::Seek, command::SetMonitorVolume, command::SetMixSettings,
                 command::SetMic, command::SetStreamTap>;

namespace event {

struct Loaded {
    PlayId play_id = 0;
    std::optional<TimeSpan> duration;  // before any speed change; none when the decoder cannot tell
};

struct Progress {
    PlayId play_id = 0;
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    TimeSpan position;  // seconds of the file consumed
};

struct Ended {
    PlayId play_id = 0;
};

struct LoadFailed {
    std::string message;
    PlayId play_id = 0;
};

struct Switched {
    std::filesystem::path path;
    std::optional<TimeSpan> duration;
    PlayId play_id = 0;
};

struct OutgoingProgress {
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    TimeSpan position;
};

struct FadeFinished {};

struct FadeProgress {
    float progress = 0.0f;  // 0 to 1
};

struct NextTempo {
    float ratio = 1.0f;  // the speed ratio the next deck was opened with
};

struct Rates {
    std::optional<float> outgoing_rate;  // present exactly while a deck fades out
    PlayId play_id = 0;
    float rate = 1.0f;
};

struct Seeked {
    PlayId play_id = 0;
    TimeSpan position;
};

struct SeekFailed {
    std::string message;
    PlayId play_id = 0;
};

struct StreamOutputFailed {
    std::string message;
};

struct Meters {
    float out_left = 0.0f;   // after clipping, so at most 0.98
    float out_right = 0.0f;
    float mic = 0.0f;        // after the microphone gain
};

struct MicStarted {};

struct MicFailed {
    std::string message;
};

}  // namespace event

using EngineEvent =
    std::variant<event::Loaded, event::Progress, event::Ended, event::LoadFailed, event::Switched,
                 event::OutgoingProgress, event::FadeFinished, event::FadeProgress, event::NextTempo, event::Rates,
                 event::Seeked, event::SeekFailed, event::StreamOutputFailed, event::Meters, event::MicStarted,
                 event::MicFailed>;

}  // namespace qv
