#pragma once
// The engine thread's state and its handling of one command, callable directly from a test.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_layers.h"
#include "audio/engine_messages.h"
#include "audio/mic.h"
#include "audio/mix_source.h"
#include "audio/mix_state.h"
#include "common/channel.h"

namespace qv {

class AudioEngine {
public:
    AudioEngine(std::shared_ptr<AudioLayers> layers, Sender<EngineEvent> events);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Opens the output first when the command needs it, then carries the command out. A layer
    // that throws fails the command as its own failure event would (none: it is dropped).
    void handle(EngineCommand command);
    // Closes, on this thread, the files of decks that the renderer let go.
    void collect_released_decks();

    const std::shared_ptr<MixState>& state() const { return state_; }
    const std::shared_ptr<MicQueue>& mic_queue() const { return mic_queue_; }
    bool output_open() const { return output_ != nullptr; }
    float monitor_volume() const { return monitor_volume_; }

private:
    bool ensure_output(const EngineCommand& command);
    // Says that `command` failed with the layers' exception, as its own failure event.
    void fail(const EngineCommand& command, const char* why) noexcept;

    void on(command::Load& c);
    void on(command::PrepareNext& c);
    void on(command::SetBeatMap& c);
    void on(command::Stop& c);
    void on(command::SetPaused& c);
    void on(command::SetBpm& c);
    void on(command::Seek& c);
    void on(command::SetMonitorVolume& c);
    void on(command::SetMixSettings& c);
    void on(command::SetMic& c);
    void on(command::SetStreamTap& c);

    std::shared_ptr<AudioLayers> layers_;
    Sender<EngineEvent> events_;
    std::shared_ptr<MicQueue> mic_queue_;
    std::shared_ptr<MixState> state_;
    std::shared_ptr<MixSource> source_;
    std::unique_ptr<platform::AudioOutput> output_;
    std::unique_ptr<platform::CaptureStream> mic_stream_;
    std::string mic_device_;
    float monitor_volume_ = 0.7f;
};

// The engine thread's body: handles commands until the command channel closes.
void run_audio_engine(std::shared_ptr<AudioLayers> layers, Receiver<EngineCommand> commands,
                      Sender<EngineEvent> events);

std::pair<Sender<EngineCommand>, Receiver<EngineEvent>> spawn_audio_engine_on(std::shared_ptr<AudioLayers> layers);

// Which commands wake the engine thread. The user interface sends the mix settings every frame;
// one that repeats the last one changes nothing in the engine, so it does not wake the thread: it
// waits in the channel for the next command or the thread's next time-out and is handled in its
// turn as a no-op. Waking a thread thirty times a second is what it would otherwise cost.
std::function<bool(const EngineCommand&)> wake_unless_repeated_settings();

}  // namespace qv
