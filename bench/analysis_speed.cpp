// Speed of waveform and beat analysis on one core: a cold 4-minute track per format (whole
// job as the worker runs it, × real time), the same split into its stages, waveform-only
// analysis, and a cache hit. Generates its own files with ffmpeg into a temporary folder.
//
//   analysis_speed [seconds]

#include <sched.h>
#include <time.h>

#include <chrono>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analyze/analysis_cache.h"
#include "analyze/analysis_worker.h"
#include "analyze/sample_pass.h"
#include "beats/beat_tracking.h"
#include "platform/audio_decoder.h"
#include "platform/linear_resampler.h"

namespace {

namespace fs = std::filesystem;

// Succeeds only when the shell reports exit status 0. Output is discarded, and the empty standard
// input keeps a tool from waiting for the terminal.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }
// Quoting keeps a path with spaces as one argument for the shell.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Processor time of this thread, so that other work on a busy machine counts less.
double cpu_seconds() {
    timespec ts{};
    // This clock leaves out time spent blocked and the work of other threads, so the batch at the
    // end of main uses wall-clock time instead.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of `reps` runs of `f`, in seconds of processor time.
template <class F>
double best_of(int reps, F&& f) {
    // Larger than any real run, so the first measurement replaces it.
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        const double t0 = cpu_seconds();
        // f runs once per repetition, so a callable that collects output has to clear or overwrite
        // it itself.
        f();
        best = std::min(best, cpu_seconds() - t0);
    }
    return best;
}

struct Stages {
    double decode = 0, interpolate = 0, waveform = 0, onsets = 0, tracking = 0;
};

// Times the stages one after another on the same track. Each lambda leaves its last repetition's
// output in a variable out here, which the next stage reads: native samples, then resampled ones,
// then the onset envelope.
Stages stage_times(const fs::path& file) {
    Stages s;
    std::vector<float> native, at_rate;
    std::uint32_t rate = 0;
    s.decode = best_of(3, [&] {
        // Without this, three repetitions would leave three copies of the track for the later
        // stages.
        native.clear();
        auto d = qv::platform::AudioDecoder::open(file, qv::platform::DecodeLayout::FirstChannelNative);
        if (!d) return;
        rate = (*d)->sample_rate();
        std::vector<float> buf(16'384);
        while (std::size_t n = (*d)->read(buf)) native.insert(native.end(), buf.begin(), buf.begin() + n);
    });
    s.interpolate = best_of(3, [&] {
        at_rate.clear();
        // A starting capacity only; the vector grows if the resampler writes more.
        at_rate.reserve(native.size() / 3);
        qv::platform::LinearResampler r(rate, qv::kAnalysisRate);
        // Feeds blocks of 8192 samples, the last one shorter: 20,000 samples go in as 8192, 8192
        // and 3616.
        for (std::size_t at = 0; at < native.size(); at += 8192)
            r.push(std::span<const float>(native).subspan(at, std::min<std::size_t>(8192, native.size() - at)), at_rate);
        // finish can still write to at_rate, so it comes after the last push and counts as part of
        // this stage.
        r.finish(at_rate);
    });
    std::vector<float> envelope;
    s.waveform = best_of(3, [&] {
        qv::SamplePass p(false);
        p.push(at_rate);
        p.finish();
        // The volatile store keeps the optimiser from dropping the waveform as an unused result.
        volatile auto w = qv::compute_waveform(p.peaks()).size();
        (void)w;
    });
    // The same work as the waveform stage, but with the pass's flag set to true, so that the
    // difference between the two is the cost of the onsets.
    const double with_onsets = best_of(3, [&] {
        qv::SamplePass p(true);
        p.push(at_rate);
        p.finish();
        volatile auto w = qv::compute_waveform(p.peaks()).size();
        (void)w;
        envelope = p.take_envelope();
    });
    // 50 ms with onsets and 30 ms without give 20 ms. Both are separately measured minima, so a
    // small difference carries the noise of both.
    s.onsets = with_onsets - s.waveform;
    s.tracking = best_of(3, [&] { volatile bool b = qv::track_beats(envelope, std::nullopt).has_value(); (void)b; });
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const double secs = argc > 1 ? std::atof(argv[1]) : 240.0;
    // One core: the figures are per core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    // Process id 0 means the calling thread. Threads and processes started later inherit the mask,
    // which is why the batch section widens it again.
    sched_setaffinity(0, sizeof one, &one);

    std::string pattern = (fs::temp_directory_path() / "analysis-speed-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    const fs::path src = dir / "source.wav";
    // A beat at 124 BPM (a falling kick), a chord and some noise, stereo.
    const std::string kick = "0.6*sin(2*PI*(50+100*exp(-30*mod(t,60/124)))*mod(t,60/124))*exp(-10*mod(t,60/124))";
    // The bar separates the two channels: they share the kick but have different chord tones and
    // noise generators.
    const std::string expr = "aevalsrc=exprs='" + kick + "+0.15*sin(2*PI*220*t)+0.1*sin(2*PI*330*t)+0.03*(random(0)-0.5)|" +
                             kick + "+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*440*t)+0.03*(random(1)-0.5)':s=44100:d=" +
                             std::to_string(secs);
    if (!run("ffmpeg -nostdin -y -f lavfi -i \"" + expr + "\" -c:a pcm_s16le " + quote(src))) {
        std::fprintf(stderr, "ffmpeg failed to make the source\n");
        return 1;
    }
    struct Format {
        const char* name;
        const char* file;
        const char* codec;
    };
    const Format formats[] = {
        {"MP3 192k", "t.mp3", "-c:a libmp3lame -b:a 192k"},
        {"FLAC", "t.flac", "-c:a flac"},
        {"M4A AAC", "t.m4a", "-c:a aac -b:a 192k"},
        {"WAV", "t.wav", "-c:a pcm_s16le"},
        {"Ogg Vorbis", "t.ogg", "-c:a libvorbis -q:a 5"},
    };
    std::printf("%.0f s of audio per file, one core; × real time = audio seconds per second of processor time (best of 3)\n",
                secs);
    std::printf("%-11s %9s %9s | %9s %9s %9s %9s %9s\n", "format", "beats", "waveform", "decode", "interp",
                "waveform", "onsets", "tracking");
    fs::path mp3;
    for (const auto& f : formats) {
        const fs::path file = dir / f.file;
        if (!run("ffmpeg -nostdin -y -i " + quote(src) + " " + f.codec + " " + quote(file))) {
            std::printf("%-11s encoder failed\n", f.name);
            // A missing encoder costs one row of the table, and the other formats are still
            // measured.
            continue;
        }
        // Set only once the MP3 has been encoded; the two sections after the loop are skipped
        // while it is empty.
        if (std::string(f.file) == "t.mp3") mp3 = file;
        const std::string cache = (dir / "cache").string();
        auto job = [&](bool beats) {
            return best_of(3, [&] {
                // Cleared before every repetition, or the second and third would find the first
                // one's record. The removal falls inside the measured time.
                fs::remove_all(cache);
                auto r = qv::analyze_track(file.string(), cache, beats);
                if (r.error) std::fprintf(stderr, "%s: %s\n", f.name, r.error->c_str());
            });
        };
        const double beats = job(true);
        const double wave = job(false);
        const Stages s = stage_times(file);
        // Audio seconds over processor seconds: 240 s analysed in 0.5 s prints as 480x.
        std::printf("%-11s %8.0fx %8.0fx | %8.0fx %8.0fx %8.0fx %8.0fx %8.0fx\n", f.name, secs / beats, secs / wave,
                    secs / s.decode, secs / s.interpolate, secs / s.waveform, secs / s.onsets, secs / s.tracking);
    }

    // A cache hit: the identity of the file and the reading and checking of its record.
    if (!mp3.empty()) {
        const std::string cache = (dir / "cache").string();
        fs::remove_all(cache);
        // This first job after the clearing fills the cache, so that the timed calls below find a
        // record.
        auto fresh = qv::analyze_track(mp3.string(), cache, true);
        // One hit is very short, so each measurement covers 2000 calls and the printout divides by
        // n.
        const int n = 2000;
        const double whole = best_of(3, [&] {
            for (int i = 0; i < n; ++i) (void)qv::analyze_track(mp3.string(), cache, true);
        });
        auto id = qv::read_file_identity(mp3.string());
        // The identity is read once outside the timing, which leaves just the loading of the
        // record to compare with the whole job.
        const double load = best_of(3, [&] {
            for (int i = 0; i < n; ++i) (void)qv::load_cached_record(*id, cache, true);
        });
        std::printf("cache hit (%zu beats in the record): %.3f ms per job, of which %.3f ms reading the record\n",
                    fresh.beat_map ? fresh.beat_map->times.size() : 0, whole * 1e3 / n, load * 1e3 / n);
    }
    // A whole beat batch of 8 such tracks, wall-clock time, one thread against a small pool
    // (the processor set back to every core).
    if (!mp3.empty()) {
        cpu_set_t all;
        CPU_ZERO(&all);
        // The kernel ignores bits for processors that do not exist, so setting every bit is
        // enough.
        for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &all);
        sched_setaffinity(0, sizeof all, &all);
        std::vector<std::string> jobs;
        for (int i = 0; i < 8; ++i) {
            const fs::path copy = dir / ("batch" + std::to_string(i) + ".mp3");
            fs::copy_file(mp3, copy, fs::copy_options::overwrite_existing);
            jobs.push_back(copy.string());
        }
        auto batch_seconds = [&](std::size_t threads) {
            const std::string cache = (dir / "batch-cache").string();
            // Both batches start with an empty cache, so the second gains nothing from the first.
            fs::remove_all(cache);
            const auto t0 = std::chrono::steady_clock::now();
            auto rx = qv::spawn_analysis_worker(jobs, true, cache, qv::analyze_track, threads);
            // Receives until the channel has nothing more to give, so the time covers the whole
            // batch.
            while (rx.recv()) {
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        const std::size_t pool = qv::default_analysis_threads();
        // A batch that takes 8 s here and 2 s with the pool prints a speed-up of 4.00×.
        const double one = batch_seconds(1);
        const double many = batch_seconds(pool);
        std::printf("beat batch of 8 × %.0f s MP3: %.2f s with 1 thread, %.2f s with %zu (speed-up %.2f×)\n", secs, one,
                    many, pool, one / many);
    }
    std::error_code ec;
    // The error_code overload reports a failed clean-up without throwing, so it cannot turn a
    // finished run into a crash.
    fs::remove_all(dir, ec);
    return 0;
}
