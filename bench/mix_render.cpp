// Render speed of the mix renderer in a tempo-matched crossfade, for two in-memory decks and
// for two decoded MP3 decks, next to the decode-only speed of the same files.
//
//   mix_render [seconds]    (default 60 s of audio per case; needs ffmpeg on PATH)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_layers.h"
#include "audio/deck.h"
#include "audio/mix_source.h"
#include "audio/mix_state.h"
#include "platform/audio_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Plays interleaved samples from a vector it doesn't own and doesn't copy: the vector must outlive
// the deck that holds this source. Each instance has its own position, so main can play the same
// two vectors again from the start for the microphone case.
class MemoryTrack final : public qv::SampleSource {
public:
    explicit MemoryTrack(const std::vector<float>& s) : samples_(s) {}
    std::size_t read(std::span<float> out) noexcept override {
        // pos_ never passes the end of the vector, so the subtraction can't wrap. The last read
        // may be short, and each one after it returns 0.
        const std::size_t n = std::min(out.size(), samples_.size() - pos_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
        pos_ += n;
        return n;
    }

private:
    const std::vector<float>& samples_;
    std::size_t pos_ = 0;
};

// Makes interleaved stereo at 44,100 Hz, a tone with quiet noise. The right channel is the left
// one negated.
std::vector<float> music(double secs, double hz) {
    // The cast drops a partial frame before the doubling, so the size is always even: 70 s gives
    // 3,087,000 frames and 6,174,000 samples.
    std::vector<float> s(static_cast<std::size_t>(secs * 44'100) * 2);
    // The fixed seed gives the same noise in each run, which keeps results comparable.
    std::uint32_t noise = 12'345;
    for (std::size_t i = 0; i < s.size() / 2; ++i) {
        // Relies on unsigned wrap-around at 2^32. Dividing by 4294967296 below gives a value from
        // 0 up to but not including 1, so the noise stays within 0.025 of zero.
        noise = noise * 1'664'525u + 1'013'904'223u;
        const double t = static_cast<double>(i) / 44'100.0;
        const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * t) + 0.05 * (noise / 4294967296.0 - 0.5));
        s[2 * i] = v;
        s[2 * i + 1] = -v;
    }
    return s;
}

std::shared_ptr<const qv::BeatMap> grid(float bpm, double secs) {
    auto m = std::make_shared<qv::BeatMap>();
    m->bpm = bpm;
    m->confidence = 0.9f;
    for (double t = 0.25; t < secs; t += 60.0 / bpm) m->times.push_back(t);
    return m;
}

// The block times cover render_block alone, while realtime comes from the wall time of the whole
// loop, including microphone input and event draining.
struct Figures {
    double realtime = 0;
    double p50_ms = 0, p999_ms = 0, max_ms = 0;
};

// Both decks sound for the whole run: a crossfade as long as the audio, with phase lock on.
// With `mic`, the microphone is on and a capture block of 512 samples arrives before each
// render (the capture callback runs on this thread, between the renders).
Figures render_crossfade(std::unique_ptr<qv::SampleSource> out_src, std::unique_ptr<qv::SampleSource> cur_src,
                         double secs, bool mic = false) {
    auto [tx, rx] = qv::channel<qv::EngineEvent>();
    auto queue = std::make_shared<qv::MicQueue>();
    auto state = std::make_shared<qv::MixState>(tx, queue);
    const auto span = qv::TimeSpan::from_secs_f64(secs + 30);
    state->outgoing.emplace("/out", 1, 124.0f, 1.0f, span, std::move(out_src));
    // 0.96875 is 124 / 128, the ratio of the two decks' tempos.
    state->current.emplace("/cur", 2, 128.0f, 0.96875f, span, std::move(cur_src));
    state->outgoing->beat_map = grid(124.0f, secs + 30);
    state->current->beat_map = grid(128.0f, secs + 30);
    state->tempo_match = true;
    state->auto_gain = true;
    // Counted in frames and one second longer than the measured audio, so the fade is still
    // running at the last block: for 60 s, 2,690,100 frames against fewer than 2,646,000 rendered.
    state->fade_len = static_cast<std::uint64_t>(secs * 44'100) + 44'100;
    state->mic_active = mic;
    state->mic_gain = 0.7f;
    qv::MicCallbackState capture;
    capture.queue = queue;
    capture.channels = 1;
    std::vector<float> voice(qv::kBlockFrames);
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    qv::MixSource source(state);

    // Whole blocks only: 60 s is 2,646,000 frames, which makes 5,167 blocks of 512.
    const std::size_t blocks = static_cast<std::size_t>(secs * 44'100) / qv::kBlockFrames;
    // Sized before the clock starts, so storing a time never allocates inside the measured loop.
    std::vector<double> times(blocks);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < blocks; ++i) {
        if (mic) qv::on_mic_input_f32(capture, voice);
        const auto t0 = Clock::now();
        source.render_block();
        times[i] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Empties the event channel now and then so that events don't pile up over a long run.
        // This happens after the block's time is taken, so it can't show up in the percentiles.
        if (i % 64 == 0)
            while (rx.try_recv()) {
            }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(times.begin(), times.end());
    Figures f;
    // Uses the frames really rendered, not `secs`, because the partial last block was dropped.
    f.realtime = static_cast<double>(blocks * qv::kBlockFrames) / 44'100.0 / wall;
    f.p50_ms = times[times.size() / 2];
    // With 5,167 sorted times this is index 5,161, leaving five slower blocks above it.
    f.p999_ms = times[std::min(times.size() - 1, times.size() * 999 / 1000)];
    f.max_ms = times.back();
    return f;
}

void print(const char* name, const Figures& f) {
    std::printf("%-34s %8.1fx real time   block p50 %.4f ms   p99.9 %.4f ms   max %.4f ms\n", name, f.realtime,
                f.p50_ms, f.p999_ms, f.max_ms);
}

// Reads one file to its end and returns seconds of audio decoded per second of wall time. Opening
// the file is not timed, and a file that can't be opened ends the program.
double decode_only(const fs::path& path) {
    auto dec = qv::platform::AudioDecoder::open(path);
    if (!dec) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), dec.error().c_str());
        std::exit(1);
    }
    std::vector<float> buf(4'096);
    std::size_t samples = 0;
    const auto start = Clock::now();
    while (std::size_t n = (*dec)->read(buf)) samples += n;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Two samples make a frame, and 44,100 frames a second. This holds because main has ffmpeg
    // write its files with `-ac 2 -ar 44100`.
    return static_cast<double>(samples) / 2.0 / 44'100.0 / wall;
}

}  // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that isn't a number, which becomes 5 s here. The minimum also ensures
    // that render_crossfade has block times to index.
    const double secs = argc > 1 ? std::max(5.0, std::atof(argv[1])) : 60.0;

    auto a = music(secs + 10, 220.0);
    auto b = music(secs + 10, 330.0);
    print("(a) in-memory decks, crossfade", render_crossfade(std::make_unique<MemoryTrack>(a),
                                                              std::make_unique<MemoryTrack>(b), secs));
    print("(c) in-memory decks, microphone on", render_crossfade(std::make_unique<MemoryTrack>(a),
                                                                 std::make_unique<MemoryTrack>(b), secs, true));

    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // `dir` is taken from it only afterwards.
    char pattern[] = "/tmp/qv-mix-render-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    std::vector<fs::path> files;
    for (int i = 0; i < 2; ++i) {
        fs::path out = dir / ("deck" + std::to_string(i) + ".mp3");
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"sine=frequency=" + std::to_string(220 + 110 * i) +
                                ":duration=" + std::to_string(static_cast<int>(secs + 10)) +
                                "\" -f lavfi -i \"anoisesrc=a=0.05:d=" + std::to_string(static_cast<int>(secs + 10)) +
                                "\" -filter_complex amix=inputs=2 -ac 2 -ar 44100 -b:a 192k \"" + out.string() + "\"";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
            return 1;
        }
        files.push_back(out);
    }
    auto layers = qv::real_audio_layers();
    auto t0 = layers->open_track(files[0]);
    auto t1 = layers->open_track(files[1]);
    if (!t0 || !t1) return 1;
    const Figures mp3 = render_crossfade(std::move(*t0), std::move(*t1), secs);
    print("(b) decoded MP3 decks, crossfade", mp3);

    const double d0 = decode_only(files[0]);
    const double d1 = decode_only(files[1]);
    // Both decks decode during the crossfade, so the mix is compared with the time to decode both.
    const double both = 1.0 / (1.0 / d0 + 1.0 / d1);
    // Times add up, not speeds: files decoding at 400x and 600x together give 1 / (1/400 + 1/600)
    // = 240x.
    std::printf("decode only, per file: %.1fx and %.1fx real time; both files: %.1fx\n", d0, d1, both);
    // A ratio of 0.8 means the crossfade takes 1.25 times as long as decoding both files; a mix at
    // 200x against 240x would give 0.83.
    std::printf("(b) against decoding both files: %.2f (target >= 0.8); p99.9 target <= 1.16 ms\n", mp3.realtime / both);
    fs::remove_all(dir);
    return 0;
}
