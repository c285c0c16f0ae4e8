// CPU cost of an offline mix: two 240 s MP3s mixed into each other with an 8 s crossfade,
// through the program's mix renderer (both decks opened and decoded by the real decoder, the
// automatic transition at 8 s before the end, auto gain and the volume-drop watch on, as a
// show has them), against ffmpeg's acrossfade filter doing the same mix of the same files
// into its null output. The runs alternate and the medians are compared.
//
//   offline_mix [runs] [seconds]     (default 5 runs of 240 s tracks; needs ffmpeg on PATH)

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_layers.h"
#include "audio/deck.h"
#include "audio/mix_source.h"
#include "audio/mix_state.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Music-like stereo content: two moving tones and some noise, as 192 kbit/s MP3.
bool make_track(const fs::path& path, double secs, double hz) {
    const std::string f = std::to_string(hz);
    const std::string expr = "aevalsrc=exprs='0.3*sin(2*PI*(" + f + "+100*sin(t))*t)+0.05*(random(0)-0.5)|"
                             "0.3*sin(2*PI*(" + f + "*1.25+80*sin(1.3*t))*t)+0.05*(random(1)-0.5)':s=44100:d=" +
                             std::to_string(secs);
    const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i \"" + expr + "\" -c:a libmp3lame -b:a 192k '" +
                            path.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// The program's side: open both decks, play the first into the second with the automatic
// crossfade and on to the second's end. Returns the CPU seconds of this thread.
double ours_once(const fs::path& a, const fs::path& b, std::uint64_t& frames_out) {
    auto layers = qv::real_audio_layers();
    auto [tx, rx] = qv::channel<qv::EngineEvent>();
    const double start = thread_cpu_seconds();
    auto state = std::make_shared<qv::MixState>(tx, std::make_shared<qv::MicQueue>());
    auto da = qv::open_deck(*layers, a, 1, std::nullopt, 1.0f);
    auto db = qv::open_deck(*layers, b, 2, std::nullopt, 1.0f);
    if (!da || !db) {
        std::fprintf(stderr, "open: %s\n", (!da ? da.error() : db.error()).c_str());
        std::exit(1);
    }
    state->current = std::move(*da);
    state->next = std::move(*db);
    state->fade = 8.0f;
    state->start_before_end = 8.0f;
    qv::MixSource source(state);
    bool switched = false, ended = false;
    std::uint64_t frames = 0;
    while (!ended) {
        (void)source.render_block();
        frames += qv::kBlockFrames;
        while (auto ev = rx.try_recv()) {
            if (std::holds_alternative<qv::event::Switched>(*ev)) switched = true;
            if (std::holds_alternative<qv::event::Ended>(*ev)) ended = true;
        }
    }
    const double cpu = thread_cpu_seconds() - start;
    if (!switched) {
        std::fprintf(stderr, "the mix never switched to the second track\n");
        std::exit(1);
    }
    frames_out = frames;
    return cpu;
}

// ffmpeg's side: the same two files through acrossfade into the null muxer. Returns the
// child's user plus system CPU seconds.
double ffmpeg_once(const fs::path& a, const fs::path& b, double fade) {
    const std::string d = "acrossfade=d=" + std::to_string(fade);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", a.string(), "-i", b.string(),
                                     "-filter_complex", d, "-f", "null", "-"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "ffmpeg could not be started\n");
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double load_average() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double secs = argc > 2 ? std::max(20.0, std::atof(argv[2])) : 240.0;
    constexpr double kFade = 8.0;
    char pattern[] = "/tmp/qv-offline-mix-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path a = dir / "a.mp3", b = dir / "b.mp3";
    if (!make_track(a, secs, 220.0) || !make_track(b, secs, 330.0)) {
        std::fprintf(stderr, "ffmpeg could not make the tracks\n");
        return 1;
    }
    const double load_before = load_average();
    std::vector<double> ours, theirs, ratios;
    std::uint64_t frames = 0;
    for (int r = 0; r < runs; ++r) {
        const double o = ours_once(a, b, frames);
        const double f = ffmpeg_once(a, b, kFade);
        ours.push_back(o);
        theirs.push_back(f);
        ratios.push_back(f / o);
    }
    const double load_after = load_average();
    std::printf("offline_mix: two %.0f s MP3s (192 kbit/s), %.0f s crossfade, %d alternating runs, load %.1f -> %.1f\n",
                secs, kFade, runs, load_before, load_after);
    std::printf("  mix renderer (open, decode, mix):   %.3f s CPU median (%.0fx real time over %.1f s of mix)\n",
                median(ours), static_cast<double>(frames) / 44'100.0 / median(ours),
                static_cast<double>(frames) / 44'100.0);
    std::printf("  ffmpeg acrossfade into null output: %.3f s CPU median\n", median(theirs));
    std::printf("  ffmpeg / mix renderer: %.2f (median of the pairs; target >= 2.0)\n", median(ratios));
    fs::remove_all(dir);
    return 0;
}
