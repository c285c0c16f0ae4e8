// CPU cost of an offline mix: two 240 s MP3s mixed into each other with an 8 s crossfade,
// through the program's mix renderer (both decks opened and decoded by the real decoder, the
// automatic transition at 8 s before the end, auto gain and the volume-drop watch on, as a
// show has them), against ffmpeg's acrossfade filter doing the same mix of the same files
// into its null output. The floor: the same ffmpeg command with the crossfade replaced by a
// filter that joins the two decoded files end to end without touching a sample, so ffmpeg
// decoding the two files alone, nothing mixed; ffmpeg's crossfade does all that and mixes too.
//
// All sides are counted alike: each run is a fresh process (this tool started again in a
// child mode for the mix renderer, ffmpeg for the others) and its whole CPU, user plus system
// from start to exit, is taken from wait4. Each side's start-up is measured the same way, by a
// process that does everything but the work (ours: the decoder module loaded and both decks
// opened; ffmpeg: the same command with `-t 0`), so the ratios are also given net of it. The
// sides take turns at going first, and medians are compared.
//
//   offline_mix [runs] [seconds]     (default 5 runs of 240 s tracks; needs ffmpeg on PATH)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr double kFade = 8.0;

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

// The child's side, in a process of its own: open both decks (which loads the decoder module),
// and with `mix` play the first into the second with the automatic crossfade and on to the
// second's end. Prints the frames mixed and exits 0; anything else exits 1.
int child_main(bool mix, const fs::path& a, const fs::path& b) {
    auto layers = qv::real_audio_layers();
    auto [tx, rx] = qv::channel<qv::EngineEvent>();
    auto state = std::make_shared<qv::MixState>(tx, std::make_shared<qv::MicQueue>());
    auto da = qv::open_deck(*layers, a, 1, std::nullopt, 1.0f);
    auto db = qv::open_deck(*layers, b, 2, std::nullopt, 1.0f);
    if (!da || !db) {
        std::fprintf(stderr, "open: %s\n", (!da ? da.error() : db.error()).c_str());
        return 1;
    }
    state->current = std::move(*da);
    state->next = std::move(*db);
    state->fade = static_cast<float>(kFade);
    state->start_before_end = static_cast<float>(kFade);
    qv::MixSource source(state);
    std::uint64_t frames = 0;
    if (mix) {
        bool switched = false, ended = false;
        while (!ended) {
            (void)source.render_block();
            frames += qv::kBlockFrames;
            while (auto ev = rx.try_recv()) {
                if (std::holds_alternative<qv::event::Switched>(*ev)) switched = true;
                if (std::holds_alternative<qv::event::Ended>(*ev)) ended = true;
            }
        }
        if (!switched) {
            std::fprintf(stderr, "the mix never switched to the second track\n");
            return 1;
        }
    }
    std::printf("%llu\n", static_cast<unsigned long long>(frames));
    return 0;
}

struct ChildRun {
    double cpu = 0.0;    // user plus system seconds of the whole process
    std::string output;  // what it printed
};

// Starts `args` (found on PATH unless `path` is given), waits for it and returns its whole CPU.
ChildRun run_child(const std::vector<std::string>& args, const char* path = nullptr) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = path ? posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ)
                             : posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "%s could not be started\n", args[0].c_str());
        std::exit(1);
    }
    ChildRun run;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    run.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
    return run;
}

ChildRun ours(bool start_only, const fs::path& a, const fs::path& b) {
    return run_child({"offline_mix", "--child", start_only ? "open" : "mix", a.string(), b.string()},
                     "/proc/self/exe");
}

// ffmpeg on the two files with `work` between inputs and the null muxer; `start_only` stops the
// output at once (`-t 0`): inputs opened and probed, the streams set up, nothing decoded.
ChildRun ffmpeg(const std::vector<std::string>& work, bool start_only, const fs::path& a, const fs::path& b) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", a.string(), "-i", b.string()};
    args.insert(args.end(), work.begin(), work.end());
    if (start_only) args.insert(args.end(), {"-t", "0"});
    args.insert(args.end(), {"-f", "null", "-"});
    return run_child(args);
}

ChildRun ffmpeg_crossfade(bool start_only, const fs::path& a, const fs::path& b) {
    return ffmpeg({"-filter_complex", "acrossfade=d=" + std::to_string(kFade)}, start_only, a, b);
}

ChildRun ffmpeg_decode(bool start_only, const fs::path& a, const fs::path& b) {
    return ffmpeg({"-filter_complex", "[0:a][1:a]concat=n=2:v=0:a=1"}, start_only, a, b);
}

// One side's runs: the whole process and its start-up alone, taken in the same round.
struct Side {
    ChildRun (*run)(bool start_only, const fs::path& a, const fs::path& b);
    std::vector<double> whole, start, net;
};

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
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return child_main(std::strcmp(argv[2], "mix") == 0, argv[3], argv[4]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double secs = argc > 2 ? std::max(20.0, std::atof(argv[2])) : 240.0;
    char pattern[] = "/tmp/qv-offline-mix-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path a = dir / "a.mp3", b = dir / "b.mp3";
    if (!make_track(a, secs, 220.0) || !make_track(b, secs, 330.0)) {
        std::fprintf(stderr, "ffmpeg could not make the tracks\n");
        return 1;
    }
    const double load_before = load_average();
    Side sides[] = {{ours, {}, {}, {}}, {ffmpeg_crossfade, {}, {}, {}}, {ffmpeg_decode, {}, {}, {}}};
    Side& mixer = sides[0];
    Side& crossfade = sides[1];
    Side& decode = sides[2];
    constexpr int kSides = 3;
    std::uint64_t frames = 0;
    for (int r = 0; r < runs; ++r) {
        // A different side goes first each round, so that none always finds the caches the
        // others warmed.
        double whole[kSides]{};
        for (int k = 0; k < kSides; ++k) {
            const int s = (r + k) % kSides;
            const ChildRun run = sides[s].run(false, a, b);
            whole[s] = run.cpu;
            if (s == 0) frames = std::strtoull(run.output.c_str(), nullptr, 10);
        }
        for (int k = 0; k < kSides; ++k) {
            const int s = (r + k) % kSides;
            const double start = sides[s].run(true, a, b).cpu;
            sides[s].whole.push_back(whole[s]);
            sides[s].start.push_back(start);
            sides[s].net.push_back(whole[s] - start);
        }
    }
    const double load_after = load_average();
    const double mixed = static_cast<double>(frames) / 44'100.0;
    std::printf("offline_mix: two %.0f s MP3s (192 kbit/s), %.0f s crossfade, %d rounds, sides in turn, load %.1f -> %.1f\n",
                secs, kFade, runs, load_before, load_after);
    std::printf("  CPU seconds of each whole process (user + system, from wait4), medians:\n");
    std::printf("  mix renderer process (open, decode, mix, exit): %.3f  (start-up alone %.3f, net %.3f;\n"
                "    %.0fx real time net over %.1f s of mix)\n",
                median(mixer.whole), median(mixer.start), median(mixer.net), mixed / median(mixer.net), mixed);
    std::printf("  ffmpeg acrossfade into null output:             %.3f  (start-up alone, -t 0: %.3f, net %.3f)\n",
                median(crossfade.whole), median(crossfade.start), median(crossfade.net));
    std::printf("  ffmpeg decoding both alone, concat (the floor): %.3f  (start-up alone, -t 0: %.3f, net %.3f)\n",
                median(decode.whole), median(decode.start), median(decode.net));
    std::printf("  ffmpeg acrossfade / mix renderer:   whole process %.2f, each net of its own start-up %.2f\n",
                median(crossfade.whole) / median(mixer.whole), median(crossfade.net) / median(mixer.net));
    std::printf("  decoding alone (floor) / mix renderer: whole process %.2f, each net of its own start-up %.2f\n",
                median(decode.whole) / median(mixer.whole), median(decode.net) / median(mixer.net));
    fs::remove_all(dir);
    return 0;
}
