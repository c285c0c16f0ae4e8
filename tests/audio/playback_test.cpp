// The engine on the real platform layers: files decoded by the real decoder, the mix written by
// SDL's disk driver, the microphone read from a raw file by the same driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/engine_core.h"
#include "audio/support/event_wait.h"
#include "audio/support/held_output.h"
#include "platform/audio_decoder.h"

// SDL keeps a few small blocks of its audio subsystem after it is shut down (seen when it has
// had a capture device or is started twice in one process); they are SDL's, not the engine's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for;

class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("QV_TEST_TMP");
        fs::path root = base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / "playback-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// An MP3 of two different tones on left and right, with a little noise, at 44,100 Hz.
fs::path make_mp3(const fs::path& dir, const std::string& name, int seconds, int hz) {
    const fs::path out = dir / name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                            ":duration=" + std::to_string(seconds) + "' -f lavfi -i 'sine=frequency=" +
                            std::to_string(hz * 3 / 2) + ":duration=" + std::to_string(seconds) +
                            "' -filter_complex '[0][1]amerge=inputs=2,volume=0.6' -ar 44100 -b:a 192k '" +
                            out.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return out;
}

std::vector<float> decode(const fs::path& path) {
    auto dec = platform::AudioDecoder::open(path);
    if (!dec) return {};
    std::vector<float> all, buf(4'096);
    while (std::size_t n = (*dec)->read(buf)) all.insert(all.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    return all;
}

std::vector<float> read_raw(const fs::path& path) {
    // Read in one go: the unpaced output can be tens of megabytes, and a byte-wise read of that
    // takes minutes in a sanitizer build on a busy machine.
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    std::vector<float> out(ec ? 0 : size / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    out.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
    return out;
}

void use_disk_driver(const fs::path& out, const fs::path& in = {}) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    if (!in.empty()) setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
}

command::SetMixSettings exact_settings(float fade) {
    command::SetMixSettings s;
    s.master_gain = 1.0f;
    s.fade = fade;
    s.start_before_end = fade;
    s.auto_gain = false;
    s.detect = false;
    return s;
}

// Drops the command sender and waits until the engine thread has closed the device.
void finish(Sender<EngineCommand>& commands, Receiver<EngineEvent>& events) {
    { auto gone = std::move(commands); }
    std::vector<EngineEvent> rest;
    wait_for(events, rest, [](const EngineEvent&) { return false; }, 20s);
}

// Index of the first frame that is not silent.
std::size_t first_sound(const std::vector<float>& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == 0.0f) ++i;
    return i / 2;
}

TEST(Playback, OutputEqualsTheDecodedSamples) {
    Scratch dir;
    const fs::path track = make_mp3(dir.path, "a.mp3", 3, 440);
    ASSERT_FALSE(track.empty());
    const auto want = decode(track);
    ASSERT_GT(want.size(), 2u * 44'100);
    use_disk_driver(dir.path / "out.raw");

    auto [commands, events] = spawn_audio_engine();
    commands.send(exact_settings(8.0f));
    commands.send(command::SetMonitorVolume{1.0f});
    commands.send(command::Load{track, std::nullopt, 1});
    std::vector<EngineEvent> seen;
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) { return std::holds_alternative<event::Ended>(e); }));
    finish(commands, events);
    ASSERT_TRUE(std::holds_alternative<event::Loaded>(seen.front()));

    const auto out = read_raw(dir.path / "out.raw");
    // Blocks rendered before the deck was installed are silent; the track starts on a block.
    const std::size_t start = first_sound(out) / 512 * 512;
    ASSERT_GE(out.size(), 2 * start + want.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < want.size(); ++i) mismatches += out[2 * start + i] != want[i];
    EXPECT_EQ(mismatches, 0u);
    for (std::size_t i = 2 * start + want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(Playback, AutomixCrossesOverAtTheExpectedFrame) {
    Scratch dir;
    const fs::path a = make_mp3(dir.path, "a.mp3", 12, 300);
    const fs::path b = make_mp3(dir.path, "b.mp3", 12, 500);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const auto sa = decode(a);
    const auto sb = decode(b);
    use_disk_driver(dir.path / "out.raw");

    // The output runs unpaced: it is held silent until B is prepared, so however slowly B
    // opens, A has not moved.
    auto layers = std::make_shared<test::HeldOutputLayers>();
    auto [commands, events] = spawn_audio_engine_on(layers);
    commands.send(exact_settings(2.0f));
    commands.send(command::SetMonitorVolume{1.0f});
    commands.send(command::Load{a, std::nullopt, 1});
    commands.send(command::PrepareNext{b, std::nullopt, 1, 2, std::nullopt});
    std::vector<EngineEvent> seen;
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) { return std::holds_alternative<event::NextTempo>(e); }));
    layers->let_go();
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) {
        auto* s = std::get_if<event::Switched>(&e);
        return s && s->play_id == 2;
    }));
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) { return std::holds_alternative<event::Ended>(e); }));
    finish(commands, events);

    // The output was silent while held; leave that out.
    const auto raw = read_raw(dir.path / "out.raw");
    std::vector<float> out;
    for (std::size_t i = 0; i + 1'024 <= raw.size(); i += 1'024) {
        if (std::any_of(raw.begin() + static_cast<long>(i), raw.begin() + static_cast<long>(i + 1'024),
                        [](float x) { return x != 0.0f; }))
            out.insert(out.end(), raw.begin() + static_cast<long>(i), raw.begin() + static_cast<long>(i + 1'024));
    }
    const std::size_t start = 0;
    auto loaded = std::get<event::Loaded>(seen.front());
    ASSERT_TRUE(loaded.duration.has_value());
    // The time rule fires on the first frame with at most 2 s left of A's reported duration,
    // in the renderer's 32-bit seconds; the crossfade lasts what is left then, at most 2 s.
    const float d = loaded.duration->as_secs_f32();
    std::size_t cross = 0;
    while (d - static_cast<float>(static_cast<double>(cross) / 44'100.0) > 2.0f) ++cross;
    const float left = d - static_cast<float>(static_cast<double>(cross) / 44'100.0);
    const auto len = static_cast<std::size_t>(static_cast<double>(std::min(2.0f, left)) * 44'100.0);
    EXPECT_NEAR(static_cast<double>(cross), static_cast<double>(sa.size() / 2 - 2 * 44'100), 2.0);
    ASSERT_GT(out.size(), 2 * (start + cross + len + 44'100));
    for (std::size_t i = 0; i < 2 * cross + 2; ++i) ASSERT_EQ(out[2 * start + i], sa[i]) << "up to the crossover, " << i;
    for (std::size_t k : {std::size_t{1}, len / 3, len / 2, len - 1}) {
        const double p = static_cast<double>(k) / static_cast<double>(len);
        const double g_in = std::sin(p * M_PI / 2), g_out = std::cos(p * M_PI / 2);
        const double want = g_in * sb[2 * k] + g_out * sa[2 * (cross + k)];
        EXPECT_NEAR(out[2 * (start + cross + k)], want, 1e-5) << k;
    }
    // After the crossfade B plays alone.
    for (std::size_t k = len; k < len + 44'100; ++k)
        ASSERT_EQ(out[2 * (start + cross + k)], sb[2 * k]) << "after the crossfade, " << k;
}

TEST(Playback, MicrophoneFromARawFileIsMixed) {
    Scratch dir;
    const fs::path in = dir.path / "mic.raw";
    {
        // Two seconds of a steady 0.25 as mono float: the disk driver's capture format here.
        std::vector<float> samples(2 * 44'100, 0.25f);
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    use_disk_driver(dir.path / "out.raw", in);
    unsetenv("SDL_DISKAUDIODELAY");  // paced in real time, so capture and output keep step

    auto [commands, events] = spawn_audio_engine();
    command::SetMixSettings s = exact_settings(8.0f);
    commands.send(s);
    commands.send(command::SetMonitorVolume{1.0f});
    commands.send(command::SetMic{"", 1.0f, true});
    std::vector<EngineEvent> seen;
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) {
        auto* m = std::get_if<event::Meters>(&e);
        return m && m->mic == 0.25f;
    }, 10s)) << (seen.empty() ? std::string("no events")
                              : std::holds_alternative<event::MicFailed>(seen[0])
                                    ? std::get<event::MicFailed>(seen[0]).message
                                    : std::string("no microphone level"));
    EXPECT_TRUE(std::holds_alternative<event::MicStarted>(seen.front()));
    auto meters = std::get<event::Meters>(seen.back());
    EXPECT_EQ(meters.out_left, 0.25f);
    EXPECT_EQ(meters.out_right, 0.25f);
    commands.send(command::SetMic{"", 1.0f, false});
    finish(commands, events);

    const auto out = read_raw(dir.path / "out.raw");
    std::size_t mic_frames = 0;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) mic_frames += out[i] == 0.25f && out[i + 1] == 0.25f;
    EXPECT_GE(mic_frames, 512u);
    EXPECT_LE(mic_frames, 2u * 44'100);
}

}  // namespace
}  // namespace qv
