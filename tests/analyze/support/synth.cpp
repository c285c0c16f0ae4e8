/*
 * Builds test audio by adding short decaying sounds into a float buffer at computed beat times,
 * then stores it as 16-bit WAV and has ffmpeg encode it. make_rhythm keeps the beat times beside
 * the samples, so a test can compare found beats with true ones. Its random values come from one
 * generator seeded by the caller, so adding, removing or reordering a draw changes the sound that
 * follows. encode_as works from a WAV already on disk, so write_wav has to run first.
 */
#include "analyze/support/synth.h"
#include "support/shell.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>

namespace qv::test {

using testing::run_quiet;
using testing::shell_quote;

namespace {

void add_kick(std::vector<float>& out, int rate, double at, float level) {
    const auto start = static_cast<std::size_t>(std::llround(at * rate));
    const std::size_t len = static_cast<std::size_t>(rate * 0.25);
    // The phase is summed sample by sample because the frequency falls from 160 towards 50 Hz;
    // multiplying the current frequency by t would give a different pitch.
    double phase = 0.0;
    for (std::size_t i = 0; i < len && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double freq = 50.0 + 110.0 * std::exp(-t * 30.0);  // the pitch falls
        phase += 2.0 * std::numbers::pi * freq / rate;
        out[start + i] += level * static_cast<float>(std::sin(phase) * std::exp(-t * 12.0));
    }
}

void add_noise_burst(std::vector<float>& out, int rate, double at, float level, double decay, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto start = static_cast<std::size_t>(std::llround(at * rate));
    // The burst lasts five time constants, when its level is down to exp(-5), about 0.7 %. A decay
    // of 120 at 44,100 Hz gives 1,837 samples.
    const std::size_t len = static_cast<std::size_t>(rate * 5.0 / decay);
    float prev = 0.0f;
    for (std::size_t i = 0; i < len && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const float white = u(rng);
        // The difference of two neighbouring values weakens low frequencies and can reach 2 in
        // size, so a burst may peak at twice its level.
        const float high = white - prev;  // brighter than white
        prev = white;
        out[start + i] += level * high * static_cast<float>(std::exp(-t * decay));
    }
}

void add_click(std::vector<float>& out, int rate, double at, float level) {
    const auto start = static_cast<std::size_t>(std::llround(at * rate));
    const std::size_t len = static_cast<std::size_t>(rate * 0.01);
    for (std::size_t i = 0; i < len && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        out[start + i] += level * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * t) * std::exp(-t * 400.0));
    }
}

}  // namespace

Rhythm make_rhythm(Pattern pattern, double bpm, double seconds, std::uint32_t seed, double first_beat, int rate,
                   bool stereo) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter_level(0.85f, 1.0f);
    Rhythm r;
    r.rate = rate;
    const auto n = static_cast<std::size_t>(seconds * rate);
    r.left.assign(n, 0.0f);
    const double period = 60.0 / bpm;
    std::uniform_real_distribution<float> bass_note(0.0f, 1.0f);
    std::size_t k = 0;
    // Beat times come from k times the period rather than from repeated addition, so rounding
    // errors do not pile up. At 120 BPM over 30 s with the first beat at 0.25 s this gives 60
    // beats, the last at 29.75 s.
    for (double t = first_beat; t < seconds - 0.05; t = first_beat + period * static_cast<double>(++k)) {
        r.beats.push_back(t);
        if (pattern == Pattern::Clicks) {
            add_click(r.left, rate, t, 0.6f * jitter_level(rng));
            continue;
        }
        if (pattern == Pattern::Kicks) {
            add_kick(r.left, rate, t, 0.55f * jitter_level(rng));
            add_noise_burst(r.left, rate, t + period / 2, 0.02f * jitter_level(rng), 120.0, rng);  // hi-hat
            continue;
        }
        const std::size_t in_bar = k % 4;
        if (in_bar == 0) add_kick(r.left, rate, t, 0.6f * jitter_level(rng));
        // This kick falls half a period after the third beat and is not entered in beats; the
        // third beat itself carries only the hi-hat.
        if (in_bar == 2) add_kick(r.left, rate, t + period / 2, 0.5f * jitter_level(rng));
        if (in_bar % 2 == 1) add_noise_burst(r.left, rate, t, 0.3f * jitter_level(rng), 25.0, rng);  // snare
        add_noise_burst(r.left, rate, t, 0.05f * jitter_level(rng), 120.0, rng);  // hi-hat
        add_noise_burst(r.left, rate, t + period / 2, 0.05f * jitter_level(rng), 120.0, rng);
    }
    if (pattern != Pattern::Clicks) {
        // A soft bass line that changes note every two beats, and a little hiss.
        std::normal_distribution<float> hiss(0.0f, 0.003f);
        const double notes[] = {55.0, 65.4, 73.4, 49.0};
        double phase = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            // Two beats make one step here, counted from 0 s and not from first_beat, so note
            // changes need not coincide with beats.
            const auto bar = static_cast<std::size_t>(t / (2 * period));
            // The phase runs on through a note change, which avoids a jump in the wave that would
            // sound like an extra onset. The seed picks the first note.
            phase += 2.0 * std::numbers::pi * notes[(bar + seed) % 4] / rate;
            r.left[i] += 0.08f * static_cast<float>(std::sin(phase)) + hiss(rng);
        }
    }
    if (stereo) {
        r.right = r.left;
        for (auto& v : r.right) v *= 0.8f;
    }
    return r;
}

Rhythm make_tone(double hz, double seconds, int rate) {
    Rhythm r;
    r.rate = rate;
    const auto n = static_cast<std::size_t>(seconds * rate);
    r.left.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        r.left[i] = 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return r;
}

void write_wav(const std::filesystem::path& path, const Rhythm& r) {
    // An empty right channel means mono; otherwise it must be as long as the left, whose length
    // sets the frame count.
    const int channels = r.right.empty() ? 1 : 2;
    const std::uint32_t frames = static_cast<std::uint32_t>(r.left.size());
    const std::uint32_t data_bytes = frames * static_cast<std::uint32_t>(channels) * 2;
    std::ofstream f(path, std::ios::binary);
    // Integers go out in the machine's own byte order, and WAV expects little-endian.
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    u32(36 + data_bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(r.rate));
    u32(static_cast<std::uint32_t>(r.rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(data_bytes);
    auto s16 = [](float v) {
        // Overlapping sounds can add up to more than 1, which would not fit into 16 bits after
        // scaling.
        const float c = std::fmax(-1.0f, std::fmin(1.0f, v));
        return static_cast<std::int16_t>(std::lrint(c * 32767.0f));
    };
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::int16_t a = s16(r.left[i]);
        f.write(reinterpret_cast<const char*>(&a), 2);
        if (channels == 2) {
            std::int16_t b = s16(r.right[i]);
            f.write(reinterpret_cast<const char*>(&b), 2);
        }
    }
}

std::filesystem::path encode_as(const std::filesystem::path& wav, const std::string& format,
                                const std::filesystem::path& out, const std::string& extra) {
    std::string codec;
    if (format == "wav") codec = "-c:a pcm_s16le";
    else if (format == "flac") codec = "-c:a flac";
    else if (format == "mp3") codec = "-c:a libmp3lame -b:a 192k";
    else if (format == "m4a") codec = "-c:a aac -b:a 192k";
    else if (format == "ogg") codec = "-c:a libvorbis -q:a 5";
    else return {};
    // Paths are quoted for the shell, but extra is inserted as it is so that it can hold several
    // options.
    const std::string cmd = "ffmpeg -nostdin -y -i " + shell_quote(wav.string()) + " " + codec + " " + extra + " " +
                            shell_quote(out.string());
    return run_quiet(cmd) ? out : std::filesystem::path{};
}

}  // namespace qv::test
