// CPU cost of a live show per streamed minute: two generated tracks play through the QUEUE
// with an automatic mix on the real engine (SDL's dummy driver, paced in real time, unless
// SDL_AUDIODRIVER names another), the master mix streams as MP3 to a throw-away Icecast 2 on
// 127.0.0.1, and the whole window is drawn under Xvfb. After the stream is live, the CPU time of
// every thread is taken over one minute and split into the engine side (engine thread, audio
// callback with the mix renderer and the meters, the audio driver's own threads, streaming
// thread with LAME and the socket) and the window's side (the main thread's frames, Mesa's
// rendering threads and the X server). The engine side is set against its like-for-like
// reference: one bench thread beside the show doing the same work at the show's pace (render the
// show's mix, encode it), charged, like the show's threads, with all its CPU over the same
// minute. LAME alone encoding the same length of the show's music at the same settings,
// measured before and after the show, is printed too, as the floor of the encoding.
//
// Run: xvfb-run -a -s "-screen 0 1280x900x24" build/test/bench/live_show [seconds]
// Needs ffmpeg and icecast2 (tests/stream/icecast-test-server.sh starts it).
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/decks/start.h"
#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/shell/program_entry.h"
#include "app/state/app_state.h"
#include "app/stream_window/stream_actions.h"
#include "app/ui/fonts.h"
#include "audio/audio_layers.h"
#include "audio/deck.h"
#include "audio/engine.h"
#include "audio/mix_source.h"
#include "audio/mix_state.h"
#include "platform/audio_decoder.h"
#include "stream/stream_connection.h"
#include "stream/stream_tap.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kIcecastScript = (fs::path(QV_SOURCE_DIR) / "tests/stream/icecast-test-server.sh").string();

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// User plus system time of a process or thread, in seconds, from its stat file.
double cpu_seconds(const fs::path& stat) {
    const std::string text = read_text(stat);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How often a thread went to sleep and was woken, and how often it moved to another core,
// from the scheduler's own counts (zero where the kernel does not keep them).
struct Wakes {
    double sleeps = 0, migrations = 0;
};

Wakes thread_wakes(const fs::path& task) {
    Wakes w;
    std::istringstream in(read_text(task / "sched"));
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(' ') + 1);
        const double value = std::atof(line.c_str() + colon + 1);
        if (key == "nr_voluntary_switches") w.sleeps = value;
        if (key == "se.nr_migrations") w.migrations = value;
    }
    return w;
}

struct ThreadTimes {
    std::map<pid_t, double> seconds;
    std::map<pid_t, std::string> names;
    std::map<pid_t, Wakes> wakes;
};

ThreadTimes thread_times() {
    ThreadTimes t;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        t.seconds[tid] = cpu_seconds(e.path() / "stat");
        std::string name = read_text(e.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        t.names[tid] = name;
        t.wakes[tid] = thread_wakes(e.path());
    }
    return t;
}

std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    for (const auto& e : fs::directory_iterator("/proc/self/task"))
        ids.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
    return ids;
}

// The X server that serves our display, if it is an Xvfb on this machine.
std::optional<pid_t> x_server_pid() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return std::nullopt;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_text(e.path() / "comm") != "Xvfb\n") continue;
        std::string cmd = read_text(e.path() / "cmdline");
        for (char& c : cmd)
            if (c == '\0') c = ' ';
        if ((" " + cmd + " ").find(std::string(" ") + display + " ") != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double load_average() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

qv::StreamSettings bench_stream_settings() {
    qv::StreamSettings s;
    s.bitrate = 192;
    s.sample_rate = 44'100;
    s.stereo = true;
    return s;
}

// LAME alone, as the streaming thread calls it (blocks of 512 frames), on `seconds` of the
// show's music; CPU seconds per minute of audio.
double lame_alone_per_minute(const std::vector<float>& music, double seconds) {
    auto encoder = qv::Mp3Encoder::create(bench_stream_settings());
    if (!encoder) return 0.0;
    std::vector<unsigned char> out(qv::mp3_buffer_size(0));
    const std::size_t total = static_cast<std::size_t>(seconds * 44'100.0) * 2;
    const double start = thread_cpu_seconds();
    for (std::size_t done = 0; done + 1'024 <= total; done += 1'024) {
        const std::size_t at = done % (music.size() - music.size() % 1'024 - 1'024);
        if (encoder->encode(std::span(music).subspan(at, 1'024), out) < 0) return 0.0;
    }
    (void)encoder->flush(out);
    return (thread_cpu_seconds() - start) * 60.0 / seconds;
}

// The show's two tracks in a mix state of their own with the show's crossfade, the stream tap
// installed and live, and a LAME encoder at the show's settings; empty if anything fails.
struct ShowMix {
    qv::Receiver<qv::EngineEvent> events;
    std::shared_ptr<qv::MixState> state;
    qv::StreamTapParts tap;
    std::unique_ptr<qv::MixSource> mix;
    qv::Mp3Encoder encoder;
};

std::optional<ShowMix> make_show_mix(const std::vector<std::string>& tracks) {
    auto layers = qv::real_audio_layers();
    auto [events_tx, events_rx] = qv::channel<qv::EngineEvent>();
    auto state = std::make_shared<qv::MixState>(events_tx, std::make_shared<qv::MicQueue>());
    auto a = qv::open_deck(*layers, tracks[0], 1, std::nullopt, 1.0f);
    auto b = qv::open_deck(*layers, tracks[1], 2, std::nullopt, 1.0f);
    auto encoder = qv::Mp3Encoder::create(bench_stream_settings());
    if (!a || !b || !encoder) return std::nullopt;
    state->current = std::move(*a);
    state->next = std::move(*b);
    state->fade = 6.0f;
    state->start_before_end = 6.0f;
    state->detect = false;
    auto tap = qv::make_stream_tap();
    tap.tap.live->store(true);
    state->tap = tap.tap;
    auto mix = std::make_unique<qv::MixSource>(state);
    return ShowMix{std::move(events_rx), std::move(state), std::move(tap), std::move(mix), std::move(*encoder)};
}

// The show's mix made offline on one thread: the two tracks through the mix renderer with the
// show's crossfade, each block through the stream tap and into LAME, as many seconds as the
// show streams. Renderer (decoding included) and LAME are timed apart, in CPU seconds per minute.
struct OfflineShow {
    double render = 0.0, lame = 0.0;
};

OfflineShow offline_show_per_minute(const std::vector<std::string>& tracks, double seconds) {
    OfflineShow r;
    auto show = make_show_mix(tracks);
    if (!show) return r;
    auto& [events_rx, state, tap, mix_source, lame] = *show;
    auto& mix = *mix_source;
    auto* encoder = &lame;
    const auto blocks = static_cast<std::size_t>(seconds * 44'100.0 / qv::kBlockFrames);
    // Written once before the clock starts, so that the page faults of a fresh buffer are not
    // counted as the renderer's.
    std::vector<float> mixed(blocks * qv::kBlockSamples, 0.0f);
    double start = thread_cpu_seconds();
    for (std::size_t i = 0; i < blocks; ++i) {
        (void)mix.render_block();
        auto chunk = tap.receiver.try_recv();
        if (!chunk) return r;
        std::copy(chunk->begin(), chunk->end(), mixed.begin() + static_cast<std::ptrdiff_t>(i * qv::kBlockSamples));
        qv::return_chunk(*tap.tap.pool, std::move(*chunk));
        if (i % 64 == 0) {
            while (events_rx.try_recv()) {
            }
        }
    }
    r.render = thread_cpu_seconds() - start;
    std::vector<unsigned char> out(qv::mp3_buffer_size(0));
    start = thread_cpu_seconds();
    for (std::size_t at = 0; at < mixed.size(); at += qv::kBlockSamples)
        if (encoder->encode(std::span(mixed).subspan(at, qv::kBlockSamples), out) < 0) return OfflineShow{};
    (void)encoder->flush(out);
    r.lame = thread_cpu_seconds() - start;
    r.render *= 60.0 / seconds;
    r.lame *= 60.0 / seconds;
    return r;
}

// The same work as the show's engine side at the show's pace, on one thread of the bench beside
// the show: every 4,096 frames of real time it renders eight blocks of the show's mix through the
// tap and encodes them, the way the audio callback and the streaming thread wake for them. Set
// against the engine side, it tells the cost of the hand-over between threads from the cost that
// any paced encoder pays on this machine (cold caches after each sleep, busy neighbours).
class PacedReference {
public:
    PacedReference(const std::vector<std::string>& tracks) : tracks_(tracks) {}
    ~PacedReference() { finish(); }

    // Returns once the thread has opened its decks and its encoder, so that its CPU over the
    // measured minute holds only the paced work, as the show's threads' does.
    void start() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [&] { return ready_; });
    }
    void finish() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    // CPU seconds per minute of paced audio.
    double render_per_minute() const { return audio_ > 0 ? render_ * 60.0 / audio_ : 0.0; }
    double lame_per_minute() const { return audio_ > 0 ? lame_ * 60.0 / audio_ : 0.0; }
    // The thread's id, for its whole CPU from /proc (0 if it could not set up).
    pid_t tid() const { return tid_; }

private:
    void run() {
        pthread_setname_np(pthread_self(), "paced-reference");
        auto show = make_show_mix(tracks_);
        {
            std::lock_guard lock(mutex_);
            if (show) tid_ = gettid();
            ready_ = true;
        }
        ready_cv_.notify_all();
        if (!show) return;
        auto& [events_rx, state, tap, mix_source, lame] = *show;
        auto& mix = *mix_source;
        auto* encoder = &lame;
        std::vector<unsigned char> out(qv::mp3_buffer_size(0));
        std::vector<qv::AudioChunk> chunks;
        chunks.reserve(8);
        constexpr std::size_t kBurst = 8;  // blocks of 512 frames in one 4,096-frame callback
        const auto period = std::chrono::duration<double>(static_cast<double>(kBurst * qv::kBlockFrames) / 44'100.0);
        auto due = Clock::now();
        while (!stop_.load()) {
            due += std::chrono::duration_cast<Clock::duration>(period);
            std::this_thread::sleep_until(due);
            const double t0 = thread_cpu_seconds();
            for (std::size_t i = 0; i < kBurst; ++i) {
                (void)mix.render_block();
                if (auto c = tap.receiver.try_recv()) chunks.push_back(std::move(*c));
            }
            const double t1 = thread_cpu_seconds();
            for (auto& c : chunks) {
                (void)encoder->encode(c, out);
                qv::return_chunk(*tap.tap.pool, std::move(c));
            }
            chunks.clear();
            render_ += t1 - t0;
            lame_ += thread_cpu_seconds() - t1;
            audio_ += period.count();
            while (events_rx.try_recv()) {
            }
        }
    }

    std::vector<std::string> tracks_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    pid_t tid_ = 0;
    double render_ = 0, lame_ = 0, audio_ = 0;
};

std::vector<float> decode_all(const fs::path& path) {
    std::vector<float> all;
    auto dec = qv::platform::AudioDecoder::open(path);
    if (!dec) return all;
    std::vector<float> buf(8'192);
    while (std::size_t n = (*dec)->read(buf)) all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    return all;
}

// What the show reports back for the comparisons made after it.
struct EngineSide {
    double per_minute = 0.0;
    double paced_per_minute = 0.0;  // the paced reference thread's whole CPU
    bool measured = false;
};

bool make_track(const fs::path& path, double seconds, int pitch) {
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"sine=f=" + std::to_string(pitch) +
                            ":d=" + std::to_string(seconds) + "\" -f lavfi -i \"anoisesrc=d=" +
                            std::to_string(seconds) + ":a=0.08\" -filter_complex amix=inputs=2 -ac 2 -ar 44100 "
                            "-b:a 192k '" + path.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

class LiveShow : public qv::ShellApp {
public:
    LiveShow(std::unique_ptr<qv::AppState> app, std::set<pid_t> engine_threads, std::vector<std::string> tracks,
             std::uint16_t port, double seconds, bool& failed, EngineSide& engine_side)
        : app_(std::move(app)), engine_threads_(std::move(engine_threads)), tracks_(std::move(tracks)),
          port_(port), seconds_(seconds), failed_(failed), engine_side_(engine_side) {}

    void update(qv::ShellFrame& frame) override {
        qv::AppState& app = *app_;
        if (frames_ == 1) {
            for (const auto& path : tracks_) {
                qv::Track t;
                t.path = path;
                t.title = fs::path(path).stem().string();
                t.artist = "Bench";
                app.library.push_back(t);
                app.queue.push_back(path);
            }
            app.queue_position = 0;
            app.fade = 6.0f;
            app.start_before_end = 6.0f;
            app.detect = false;
            qv::start_queue_playback(app.lists(), app.playback(), app.mix(), app.engine(), app.status());
        }
        if (frames_ > 1 && !connect_sent_ && app.playing && !app.loading) {
            app.stream_settings.server = "127.0.0.1";
            app.stream_settings.port = port_;
            app.stream_settings.password = "bench-source";
            before_connect_ = thread_ids();
            qv::connect_stream(app.stream(), app.status(), app.engine());
            connect_sent_ = true;
        }
        update_frame(app, frame);
        ++frames_;
        if (connect_sent_ && !measuring_ && app.connected) {
            for (pid_t tid : thread_ids())
                if (!before_connect_.count(tid)) stream_threads_.insert(tid);
            measuring_ = true;
            paced_ = std::make_unique<PacedReference>(tracks_);
            paced_->start();
            from_ = Clock::now();
            start_ = thread_times();
            if (auto x = x_server_pid()) x_start_ = cpu_seconds(fs::path("/proc") / std::to_string(*x) / "stat");
            frames_at_start_ = frames_;
        }
        if (measuring_ && !reported_ && Clock::now() - from_ >= std::chrono::duration<double>(seconds_)) {
            report();
            reported_ = true;
            frame.close_window();
        }
        if (connect_sent_ && !app.stream_connection && !reported_) {
            std::fprintf(stderr, "the stream ended before the measurement did: %s\n", app.stream_status.c_str());
            failed_ = true;
            frame.close_window();
        }
    }
    void on_exit() override { save_on_exit(*app_); }

private:
    void report() {
        const double wall = std::chrono::duration<double>(Clock::now() - from_).count();
        const ThreadTimes end = thread_times();
        const pid_t main_tid = getpid();
        double engine = 0, render = 0, driver = 0, stream = 0, main = 0, mesa = 0, paced = 0, other = 0;
        // Sleeps and core changes of the engine side's threads over the measurement.
        Wakes engine_w, render_w, driver_w, stream_w;
        auto add = [&](Wakes& to, pid_t tid) {
            const Wakes& e = end.wakes.at(tid);
            const Wakes s = start_.wakes.count(tid) ? start_.wakes.at(tid) : Wakes{};
            to.sleeps += e.sleeps - s.sleeps;
            to.migrations += e.migrations - s.migrations;
        };
        std::map<std::string, double> others;
        for (const auto& [tid, secs] : end.seconds) {
            const double d = secs - (start_.seconds.count(tid) ? start_.seconds.at(tid) : 0.0);
            const std::string& name = end.names.at(tid);
            if (tid == main_tid) {
                main += d;
            } else if (tid == paced_->tid()) {
                paced += d;
            } else if (name.rfind("llvmpipe", 0) == 0) {
                mesa += d;
            } else if (name.rfind("SDLAudio", 0) == 0) {
                render += d;
                add(render_w, tid);
            } else if (name.rfind("Pulse", 0) == 0 || name.rfind("threaded-ml", 0) == 0 || name.rfind("alsa", 0) == 0) {
                driver += d;
                add(driver_w, tid);
            } else if (engine_threads_.count(tid)) {
                engine += d;
                add(engine_w, tid);
            } else if (stream_threads_.count(tid)) {
                stream += d;
                add(stream_w, tid);
            } else {
                other += d;
                others[name] += d;
            }
        }
        double x = 0;
        if (auto xs = x_server_pid()) x = cpu_seconds(fs::path("/proc") / std::to_string(*xs) / "stat") - x_start_;
        const double per_minute = 60.0 / wall;
        std::printf("live show over %.1f s of stream (%d frames, %.1f frames/s), CPU seconds per streamed minute:\n",
                    wall, frames_ - frames_at_start_, (frames_ - frames_at_start_) / wall);
        std::printf("  engine thread (commands, deck opening)        %6.3f\n", engine * per_minute);
        std::printf("  audio callback (decode, mix, meters, tap)     %6.3f\n", render * per_minute);
        std::printf("  audio driver's own threads                    %6.3f\n", driver * per_minute);
        std::printf("  streaming thread (LAME, socket)               %6.3f\n", stream * per_minute);
        std::printf("  engine + encoder + socket                     %6.3f\n", (engine + render + driver + stream) * per_minute);
        std::printf("  sleeps per second (core changes per second): engine thread %.1f (%.1f), audio callback %.1f (%.1f),\n"
                    "    audio driver %.1f (%.1f), streaming thread %.1f (%.1f)\n",
                    engine_w.sleeps / wall, engine_w.migrations / wall, render_w.sleeps / wall,
                    render_w.migrations / wall, driver_w.sleeps / wall, driver_w.migrations / wall,
                    stream_w.sleeps / wall, stream_w.migrations / wall);
        engine_side_.per_minute = (engine + render + driver + stream) * per_minute;
        engine_side_.paced_per_minute = paced * per_minute;
        engine_side_.measured = true;
        if (paced_->tid() == 0) {
            std::fprintf(stderr, "the paced reference could not open the show's tracks\n");
            failed_ = true;
        }
        paced_->finish();
        std::printf("  the same work paced alike on one bench thread: the thread's whole CPU %.3f, of which\n"
                    "    its measured work (renderer %.3f, LAME %.3f) %.3f\n",
                    paced * per_minute, paced_->render_per_minute(), paced_->lame_per_minute(),
                    paced_->render_per_minute() + paced_->lame_per_minute());
        std::printf("  window: main thread (per-frame update, GUI)   %6.3f\n", main * per_minute);
        std::printf("  window: Mesa rendering threads                %6.3f\n", mesa * per_minute);
        std::printf("  window: X server (Xvfb)                       %6.3f\n", x * per_minute);
        std::printf("  window in all                                 %6.3f\n", (main + mesa + x) * per_minute);
        for (const auto& [name, secs] : others)
            std::printf("  other thread \"%s\"%*s%6.3f\n", name.c_str(), static_cast<int>(30 - name.size()), "",
                        secs * per_minute);
        std::printf("stream status at the end: %s\n", app_->stream_status.c_str());
        std::fflush(stdout);
    }

    std::unique_ptr<qv::AppState> app_;
    std::set<pid_t> engine_threads_;
    std::vector<std::string> tracks_;
    std::uint16_t port_;
    double seconds_;
    int frames_ = 0;
    int frames_at_start_ = 0;
    bool connect_sent_ = false;
    bool measuring_ = false;
    bool reported_ = false;
    bool& failed_;
    EngineSide& engine_side_;
    std::set<pid_t> before_connect_, stream_threads_;
    std::unique_ptr<PacedReference> paced_;
    Clock::time_point from_;
    ThreadTimes start_;
    double x_start_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    char tmpl[] = "/tmp/qv-live-show.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    // Long enough that the QUEUE still plays when the minute ends, with one automatic mix in it.
    const double track_seconds = seconds * 0.5 + 15.0;
    std::vector<std::string> tracks;
    for (int i = 0; i < 2; ++i) {
        const fs::path p = dir / ("track" + std::to_string(i) + ".mp3");
        if (!make_track(p, track_seconds, 220 + 110 * i)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", p.c_str());
            return 1;
        }
        tracks.push_back(p.string());
    }

    const std::vector<float> music = decode_all(tracks[0]);
    if (music.size() < 44'100 * 2 * 5) {
        std::fprintf(stderr, "could not decode %s\n", tracks[0].c_str());
        return 1;
    }
    const double load_before = load_average();
    const double lame_before = lame_alone_per_minute(music, seconds);
    const OfflineShow offline_before = offline_show_per_minute(tracks, seconds);

    const fs::path ice = dir / "icecast";
    setenv("ICE_SOURCE_PASSWORD", "bench-source", 1);
    FILE* started = popen((kIcecastScript + " start '" + ice.string() + "'").c_str(), "r");
    unsetenv("ICE_SOURCE_PASSWORD");
    int port = 0, pid = 0;
    if (!started || std::fscanf(started, "%d %d", &port, &pid) != 2) {
        std::fprintf(stderr, "icecast did not start\n");
        if (started) pclose(started);
        return 1;
    }
    pclose(started);

    bool failed = false;
    EngineSide engine_side;
    auto options = qv::window_options(false, {960.0f, 840.0f});
    auto result = qv::run_gui_shell(qv::kWindowTitle, options, [&](const qv::CreationContext& ctx) {
        qv::AppPlatform p;
        p.spawn_engine = [] { return qv::spawn_audio_engine(); };
        p.upload_texture = ctx.upload_texture;
        p.now = [] { return Clock::now(); };
        p.files_dir = dir.string();
        p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
        qv::use_installed_fonts(p);
        const std::set<pid_t> before = thread_ids();
        auto app = qv::create_app_state(std::move(p), {});
        std::set<pid_t> engine;
        for (pid_t tid : thread_ids())
            if (!before.count(tid)) engine.insert(tid);
        auto show = std::make_unique<LiveShow>(std::move(app), engine, tracks, static_cast<std::uint16_t>(port),
                                               seconds, failed, engine_side);
        return show;
    });
    (void)std::system((kIcecastScript + " stop '" + ice.string() + "'").c_str());
    if (engine_side.measured && engine_side.paced_per_minute > 0) {
        const double lame_after = lame_alone_per_minute(music, seconds);
        const OfflineShow offline_after = offline_show_per_minute(tracks, seconds);
        std::printf("the same mix offline on one thread: renderer %.3f before, %.3f after; LAME on it %.3f before, "
                    "%.3f after\n",
                    offline_before.render, offline_after.render, offline_before.lame, offline_after.lame);
        const double lame = (lame_before + lame_after) / 2.0;
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        std::printf("LAME alone, 192 kbit/s 44,100 Hz stereo, quality 3: %.3f before, %.3f after the show (load %.1f -> %.1f)\n",
                    lame_before, lame_after, load_before, load_average());
        std::printf("engine + encoder + socket / LAME alone in a hot loop: %.2f (a floor, not like for like: "
                    "no mixing, no pacing)\n",
                    engine_side.per_minute / lame);
        std::printf("engine + encoder + socket / the paced bench thread, whole CPU of both over the same minute "
                    "(like for like): %.2f (audio driver %s; target <= 1.6)\n",
                    engine_side.per_minute / engine_side.paced_per_minute, driver ? driver : "dummy");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    std::fflush(stdout);
    // Detached worker threads may still run: leave without destroying globals under them.
    std::_Exit(failed ? 1 : 0);
}
