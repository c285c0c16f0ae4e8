#pragma once
// Test doubles for the engine's platform layers and helpers to drive the renderer offline.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <atomic>
#include <vector>

#include "audio/audio_layers.h"
#include "audio/engine_messages.h"
#include "audio/mix_state.h"
#include "common/channel.h"

namespace qv::test {

// Produces frame i of a track as (left, right); tracks are generated, not stored.
using FrameFn = std::function<std::pair<float, float>(std::uint64_t frame)>;

FrameFn constant(float value);
FrameFn ramp();  // frame i gives (i, -i) scaled small enough to stay exact
FrameFn sine(float amplitude, double hz);

// A generated track of `frames` stereo frames; seekable and with an optional reported duration.
class GeneratedTrack final : public DecodedTrack {
public:
    GeneratedTrack(FrameFn fn, std::uint64_t frames, std::optional<TimeSpan> duration)
        : fn_(std::move(fn)), frames_(frames), duration_(duration) {}
    std::size_t read(std::span<float> out) noexcept override;
    std::optional<TimeSpan> duration() const override { return duration_; }
    std::expected<void, std::string> seek(TimeSpan position) override;

    std::optional<std::string> seek_error;

private:
    FrameFn fn_;
    std::uint64_t frames_;
    std::optional<TimeSpan> duration_;
    std::uint64_t pos_ = 0;
};

// Plain list of interleaved samples (may be odd in length).
class SampleList final : public SampleSource {
public:
    explicit SampleList(std::vector<float> samples) : samples_(std::move(samples)) {}
    std::size_t read(std::span<float> out) noexcept override;

private:
    std::vector<float> samples_;
    std::size_t pos_ = 0;
};

struct TrackSpec {
    FrameFn fn;
    std::uint64_t frames = 0;
    std::optional<TimeSpan> duration;  // what the decoder reports
    std::optional<std::string> open_error;
    std::optional<std::string> seek_error;
};

TrackSpec track_of_secs(double secs, FrameFn fn = constant(0.25f));

class FakeOutput final : public platform::AudioOutput {
public:
    explicit FakeOutput(float v) : volume_(v) {}
    void set_volume(float v) override { volume_ = v; }
    float volume() const override { return volume_; }

private:
    float volume_;
};

// Pulls its source on a thread of its own, like a device callback, until destroyed.
class PullingOutput final : public platform::AudioOutput {
public:
    PullingOutput(std::shared_ptr<platform::PullSource> source, float v);
    ~PullingOutput() override;
    void set_volume(float v) override { volume_ = v; }
    float volume() const override { return volume_; }

private:
    std::shared_ptr<platform::PullSource> source_;
    std::atomic<float> volume_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FakeCapture final : public platform::CaptureStream {
public:
    FakeCapture(platform::CaptureConfig config, platform::CaptureCallbacks callbacks, std::atomic<int>* alive)
        : config_(config), callbacks_(std::move(callbacks)), alive_(alive) {
        ++*alive_;
    }
    ~FakeCapture() override { --*alive_; }
    const platform::CaptureConfig& config() const override { return config_; }
    platform::CaptureCallbacks& callbacks() { return callbacks_; }

private:
    platform::CaptureConfig config_;
    platform::CaptureCallbacks callbacks_;
    std::atomic<int>* alive_;
};

class FakeLayers final : public AudioLayers {
public:
    std::expected<std::unique_ptr<DecodedTrack>, std::string> open_track(const std::filesystem::path& path) override;
    std::expected<std::unique_ptr<platform::AudioOutput>, std::string> open_output(
        std::shared_ptr<platform::PullSource> source, float volume) override;
    std::expected<std::unique_ptr<platform::CaptureStream>, platform::CaptureOpenError> open_capture(
        const std::string& device, platform::CaptureCallbacks callbacks) override;
    std::expected<std::vector<std::string>, std::string> input_devices() override;

    // Opens of a path block here while the gate for it is closed.
    void hold_opens(const std::filesystem::path& path);
    void release_opens();
    // Waits until some open is blocked at the gate.
    void wait_until_held();

    // Called first in every open with what is opened ("track", "output" or "capture") and its
    // path or device name; a test makes an open throw from here.
    std::function<void(std::string_view open, const std::string& name)> fault;

    std::mutex mutex;
    std::map<std::filesystem::path, TrackSpec> tracks;
    std::optional<std::string> output_error;
    bool pulling_output = false;  // outputs pull their source on a thread
    std::weak_ptr<platform::PullSource> source;  // the engine owns it
    FakeOutput* output = nullptr;
    int output_opens = 0;
    int track_opens = 0;

    std::vector<std::string> devices = {"Mic A", "Mic B"};
    std::optional<std::string> devices_error;
    platform::CaptureConfig capture_config{44'100, 1, platform::SampleFormat::F32};
    std::optional<std::string> capture_error;
    FakeCapture* capture = nullptr;
    int capture_opens = 0;
    std::atomic<int> captures_alive{0};

private:
    std::condition_variable gate_cv_;
    std::optional<std::filesystem::path> gated_;
    bool held_ = false;
};

std::vector<EngineEvent> drain(Receiver<EngineEvent>& rx);

template <class E>
std::vector<E> only(const std::vector<EngineEvent>& events) {
    std::vector<E> out;
    for (const auto& e : events)
        if (auto* p = std::get_if<E>(&e)) out.push_back(*p);
    return out;
}

template <class E>
std::size_t count_of(const std::vector<EngineEvent>& events) {
    return only<E>(events).size();
}

Deck make_deck(const TrackSpec& spec, PlayId id, float ratio = 1.0f, std::optional<float> bpm = std::nullopt);

// A mix state with its event receiver, for driving the renderer without an engine.
struct MixRig {
    MixRig();
    std::shared_ptr<MixState> state;
    Receiver<EngineEvent> events;
};

command::SetMixSettings mix_settings();  // master 1.0, fade 8, start 8, auto gain off

SharedBeatMap beat_grid(float bpm, double first, double step, std::size_t count, float confidence = 0.9f);

}  // namespace qv::test

#include "audio/engine_core.h"
#include "audio/mix_source.h"

namespace qv::test {

// An engine driven command by command, its output pulled block by block by the test.
struct EngineRig {
    EngineRig();
    void send(EngineCommand c) { engine->handle(std::move(c)); }
    MixSource& source() { return static_cast<MixSource&>(*layers->source.lock()); }
    // Renders blocks until `stop` says so for the events of a block, or `max_blocks`; returns
    // how many blocks were rendered. Every event goes into `seen`.
    std::size_t render_until(const std::function<bool(const std::vector<EngineEvent>&)>& stop, std::size_t max_blocks);
    std::vector<EngineEvent> render(std::size_t blocks);
    MixState& state() { return *engine->state(); }

    std::shared_ptr<FakeLayers> layers;
    Receiver<EngineEvent> events;
    std::unique_ptr<AudioEngine> engine;
    std::vector<EngineEvent> seen;
};

template <class E>
auto has = [](const std::vector<EngineEvent>& evs) { return count_of<E>(evs) > 0; };

}  // namespace qv::test
