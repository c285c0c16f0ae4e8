/*
 * Stands in for decoders, audio devices and capture so that engine tests run on computed samples.
 * A test fills in the public fields of FakeLayers, and each open call turns them into a generated
 * track, a fake stream or an error. The rigs connect a mix state or a whole engine to an event
 * channel; the test then pulls blocks itself and drains the events after them. One mutex guards
 * the open calls, and its condition variable serves both an open held at the gate and a test
 * waiting for that hold.
 */
#include "audio/support/fakes.h"

#include <chrono>
#include <cmath>

#include "audio/mix_source.h"

namespace qv::test {

FrameFn constant(float value) {
    return [value](std::uint64_t) { return std::pair{value, value}; };
}

// The 16-bit counter fits a float's 24-bit significand, so every value is exact: frame 16,384
// gives (0.25, -0.25). It wraps to 0 at frame 65,536.
FrameFn ramp() {
    return [](std::uint64_t i) {
        const auto v = static_cast<float>(i % 65'536) / 65'536.0f;
        return std::pair{v, -v};
    };
}

// The phase comes from the absolute frame number, so a seek lands on the same samples that playing
// through would reach.
FrameFn sine(float amplitude, double hz) {
    return [amplitude, hz](std::uint64_t i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(i) / 44'100.0));
        return std::pair{v, v};
    };
}

std::size_t GeneratedTrack::read(std::span<float> out) noexcept {
    std::size_t n = 0;
    // Only whole frames are written: a span of 5 samples gets 4. A return of 0 for a span of two
    // or more means the track has ended.
    while (n + 1 < out.size() && pos_ < frames_) {
        auto [l, r] = fn_(pos_++);
        out[n++] = l;
        out[n++] = r;
    }
    return n;
}

std::expected<void, std::string> GeneratedTrack::seek(TimeSpan position) {
    if (seek_error) return std::unexpected(*seek_error);
    // Clamped to the length, so a seek past the end makes the next read return 0. 1.5 s becomes
    // frame 66,150.
    pos_ = std::min<std::uint64_t>(frames_, static_cast<std::uint64_t>(std::llround(position.as_secs_f64() * 44'100.0)));
    return {};
}

std::size_t SampleList::read(std::span<float> out) noexcept {
    // pos_ never passes the size, so the subtraction cannot wrap.
    const std::size_t n = std::min(out.size(), samples_.size() - pos_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
}

TrackSpec track_of_secs(double secs, FrameFn fn) {
    TrackSpec t;
    t.fn = std::move(fn);
    t.frames = static_cast<std::uint64_t>(std::llround(secs * 44'100.0));
    t.duration = TimeSpan::from_secs_f64(secs);
    return t;
}

PullingOutput::PullingOutput(std::shared_ptr<platform::PullSource> source, float v)
    : source_(std::move(source)), volume_(v) {
    // Started in the body, once the members the loop reads are initialised.
    thread_ = std::thread([this] {
        std::vector<float> buf(1'000);
        while (!stop_.load()) {
            source_->fill(buf);
            std::this_thread::yield();
        }
    });
}

PullingOutput::~PullingOutput() {
    // The flag must be set before the join, or the loop would never end; the join must finish
    // before source_ is destroyed.
    stop_.store(true);
    thread_.join();
}

std::expected<std::unique_ptr<DecodedTrack>, std::string> FakeLayers::open_track(const std::filesystem::path& path) {
    // Runs before the lock, so a fault that throws or blocks does not hold the mutex.
    if (fault) fault("track", path.string());
    std::unique_lock lock(mutex);
    ++track_opens;
    if (gated_ && *gated_ == path) {
        held_ = true;
        gate_cv_.notify_all();
        // Waiting gives up the mutex, so release_opens can get in. Moving the gate to another path
        // does not free this open; only an empty gate does.
        gate_cv_.wait(lock, [&] { return !gated_; });
    }
    // Looked up after the gate, so changes made to tracks during the hold take effect.
    auto it = tracks.find(path);
    if (it == tracks.end()) return std::unexpected(std::string("No such file or directory"));
    const TrackSpec& spec = it->second;
    if (spec.open_error) return std::unexpected(*spec.open_error);
    auto track = std::make_unique<GeneratedTrack>(spec.fn, spec.frames, spec.duration);
    track->seek_error = spec.seek_error;
    return track;
}

std::expected<std::unique_ptr<platform::AudioOutput>, std::string> FakeLayers::open_output(
    std::shared_ptr<platform::PullSource> src, float volume) {
    if (fault) fault("output", "");
    std::lock_guard lock(mutex);
    ++output_opens;
    if (output_error) return std::unexpected(*output_error);
    source = src;
    // This path leaves `output` as it was; only a FakeOutput is recorded there.
    if (pulling_output) return std::make_unique<PullingOutput>(std::move(src), volume);
    auto out = std::make_unique<FakeOutput>(volume);
    output = out.get();
    return out;
}

std::expected<std::unique_ptr<platform::CaptureStream>, platform::CaptureOpenError> FakeLayers::open_capture(
    const std::string& device, platform::CaptureCallbacks callbacks) {
    if (fault) fault("capture", device);
    std::lock_guard lock(mutex);
    ++capture_opens;
    if (capture_error) return std::unexpected(platform::CaptureOpenError{false, *capture_error});
    // An empty device name skips the check against the list.
    if (!device.empty() && std::find(devices.begin(), devices.end(), device) == devices.end())
        return std::unexpected(platform::CaptureOpenError{true, "no such device"});
    auto stream = std::make_unique<FakeCapture>(capture_config, std::move(callbacks), &captures_alive);
    capture = stream.get();
    return stream;
}

std::expected<std::vector<std::string>, std::string> FakeLayers::input_devices() {
    std::lock_guard lock(mutex);
    if (devices_error) return std::unexpected(*devices_error);
    return devices;
}

void FakeLayers::hold_opens(const std::filesystem::path& path) {
    std::lock_guard lock(mutex);
    gated_ = path;
    // Forgets an earlier hold, so wait_until_held waits for an open that reaches this gate.
    held_ = false;
}

void FakeLayers::release_opens() {
    {
        std::lock_guard lock(mutex);
        gated_.reset();
    }
    gate_cv_.notify_all();
}

void FakeLayers::wait_until_held() {
    std::unique_lock lock(mutex);
    gate_cv_.wait(lock, [&] { return held_; });
}

std::vector<EngineEvent> drain(Receiver<EngineEvent>& rx) {
    std::vector<EngineEvent> out;
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
}

Deck make_deck(const TrackSpec& spec, PlayId id, float ratio, std::optional<float> bpm) {
    return Deck("/music/" + std::to_string(id) + ".mp3", id, bpm, ratio, spec.duration,
                std::make_unique<GeneratedTrack>(spec.fn, spec.frames, spec.duration));
}

// The receiver made here is only a placeholder, replaced below by the one paired with the state's
// sender.
MixRig::MixRig() : state(nullptr), events(channel<EngineEvent>().second) {
    auto [tx, rx] = channel<EngineEvent>();
    events = std::move(rx);
    state = std::make_shared<MixState>(std::move(tx), std::make_shared<MicQueue>());
}

command::SetMixSettings mix_settings() {
    command::SetMixSettings s;
    s.master_gain = 1.0f;
    s.fade = 8.0f;
    s.start_before_end = 8.0f;
    s.auto_gain = false;
    return s;
}

SharedBeatMap beat_grid(float bpm, double first, double step, std::size_t count, float confidence) {
    auto map = std::make_shared<BeatMap>();
    map->bpm = bpm;
    map->confidence = confidence;
    // Each time is computed from `first` rather than summed, so rounding does not build up. `bpm`
    // is stored as given and not checked against `step`.
    for (std::size_t i = 0; i < count; ++i) map->times.push_back(first + step * static_cast<double>(i));
    return map;
}

}  // namespace qv::test

namespace qv::test {

EngineRig::EngineRig() : layers(std::make_shared<FakeLayers>()), events(channel<EngineEvent>().second) {
    auto [tx, rx] = channel<EngineEvent>();
    events = std::move(rx);
    engine = std::make_unique<AudioEngine>(layers, std::move(tx));
}

// `stop` sees only the latest block's events, not all of `seen`. A return of max_blocks can mean a
// stop on the last block or no stop at all.
std::size_t EngineRig::render_until(const std::function<bool(const std::vector<EngineEvent>&)>& stop,
                                    std::size_t max_blocks) {
    for (std::size_t i = 1; i <= max_blocks; ++i) {
        source().render_block();
        auto evs = drain(events);
        seen.insert(seen.end(), evs.begin(), evs.end());
        if (stop(evs)) return i;
    }
    return max_blocks;
}

// These events are returned but not added to `seen`.
std::vector<EngineEvent> EngineRig::render(std::size_t blocks) {
    std::vector<EngineEvent> out;
    for (std::size_t i = 0; i < blocks; ++i) {
        source().render_block();
        auto evs = drain(events);
        out.insert(out.end(), evs.begin(), evs.end());
    }
    return out;
}

}  // namespace qv::test
