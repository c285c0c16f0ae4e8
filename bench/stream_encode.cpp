// CPU cost of streaming: rendering the master mix block by block (the real mix renderer with one
// playing deck fed from memory), handing each block through the stream tap and encoding it with
// LAME at 192 kbit/s, 44,100 Hz stereo, as the streaming thread does; and LAME alone as a multiple
// of real time. Prints the median of several runs of one minute of audio each.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/deck.h"
#include "audio/mix_source.h"
#include "audio/mix_state.h"
#include "stream/stream_connection.h"
#include "stream/stream_tap.h"

namespace {

using namespace qv;

constexpr double kSeconds = 60.0;
constexpr int kRuns = 5;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An endless two-tone signal in place of a decoded track.
class ToneSource final : public SampleSource {
public:
    std::size_t read(std::span<float> out) noexcept override {
        for (std::size_t i = 0; i + 1 < out.size(); i += 2, ++n_) {
            const double t = static_cast<double>(n_) / 44100.0;
            out[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * t));
            out[i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 554.37 * t));
        }
        return out.size() & ~std::size_t{1};
    }

private:
    std::uint64_t n_ = 0;
};

StreamSettings stream_settings() {
    StreamSettings s;
    s.bitrate = 192;
    s.sample_rate = 44100;
    s.stereo = true;
    return s;
}

// Render + tap + encode for one minute of audio; returns CPU seconds.
double mix_and_encode_once() {
    auto [events_tx, events_rx] = channel<EngineEvent>();
    auto state = std::make_shared<MixState>(events_tx, std::make_shared<MicQueue>());
    state->current.emplace("/bench/tone", 1, 120.0f, 1.0f, TimeSpan{3600, 0}, std::make_unique<ToneSource>());
    auto tap = make_stream_tap();
    tap.tap.live->store(true);
    state->tap = tap.tap;
    MixSource mix(state);
    auto encoder = Mp3Encoder::create(stream_settings());
    if (!encoder) {
        std::fprintf(stderr, "encoder: %s\n", encoder.error().c_str());
        std::exit(1);
    }
    std::vector<unsigned char> out(mp3_buffer_size(0));
    const std::size_t blocks = static_cast<std::size_t>(kSeconds * 44100.0 / kBlockFrames);
    std::size_t bytes = 0;

    const double start = thread_cpu_seconds();
    for (std::size_t b = 0; b < blocks; ++b) {
        (void)mix.render_block();
        auto chunk = tap.receiver.try_recv();
        if (!chunk) {
            std::fprintf(stderr, "the tap delivered no chunk\n");
            std::exit(1);
        }
        int n = encoder->encode(*chunk, out);
        if (n < 0) std::exit(1);
        bytes += static_cast<std::size_t>(n);
        // Back to the tap's pool, as the streaming thread gives it back: a pool run dry stops the tap.
        return_chunk(*tap.tap.pool, std::move(*chunk));
        if (b % 64 == 0) {
            while (events_rx.try_recv()) {
            }
        }
    }
    const double cpu = thread_cpu_seconds() - start;
    if (bytes < 192000 / 8 * kSeconds * 0.95) std::fprintf(stderr, "unexpectedly few bytes: %zu\n", bytes);
    return cpu;
}

// LAME alone on one minute of pre-rendered audio; returns CPU seconds.
double encode_only_once(const std::vector<float>& audio) {
    auto encoder = Mp3Encoder::create(stream_settings());
    std::vector<unsigned char> out(mp3_buffer_size(0));
    const double start = thread_cpu_seconds();
    for (std::size_t i = 0; i + kBlockSamples <= audio.size(); i += kBlockSamples) {
        if (encoder->encode(std::span(audio).subspan(i, kBlockSamples), out) < 0) std::exit(1);
    }
    (void)encoder->flush(out);
    return thread_cpu_seconds() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> full, lame;
    std::vector<float> audio(static_cast<std::size_t>(kSeconds * 44100.0) * 2);
    ToneSource tone;
    tone.read(audio);
    for (int r = 0; r < kRuns; ++r) {
        full.push_back(mix_and_encode_once());
        lame.push_back(encode_only_once(audio));
    }
    const double full_s = median(full), lame_s = median(lame);
    std::printf("stream_encode: %d runs of %.0f s of audio, MP3 192 kbit/s, 44,100 Hz stereo (median)\n", kRuns, kSeconds);
    std::printf("  mix render + tap + LAME: %.1f ms CPU per minute of streamed audio (%.2f %% of one core)\n",
                full_s * 1000.0 * 60.0 / kSeconds, 100.0 * full_s / kSeconds);
    std::printf("  LAME alone:              %.1f ms CPU per minute, %.0fx real time\n", lame_s * 1000.0 * 60.0 / kSeconds,
                kSeconds / lame_s);
    return 0;
}
