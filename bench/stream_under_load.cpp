// A long live show on a busy machine: the application object (windowless Dear ImGui, the real
// engine, decoder and mix renderer) plays a QUEUE of generated tracks with automatic mixes and
// streams the master mix as MP3 to a throw-away Icecast 2 on 127.0.0.1, while, with --load, one
// busy loop per core and a parallel build of this source tree run beside it. A listener on the
// server counts the MP3 frames it receives. After the given minutes DISCONNECT is pressed; the
// tool prints, per minute, the audio seconds the engine produced and the listener received, and
// how the stream ended.
//
// Run: build/test/bench/stream_under_load [--minutes N] [--load] [--build-jobs N] [--sdl-dummy]
// Needs ffmpeg and icecast2 (tests/stream/icecast-test-server.sh starts it); --load also needs
// cmake and ninja.
//
// The output is paced by the clock as a sound card is: a block of 1,024 frames every 23.2 ms,
// and after a hold-up the missed blocks at once. SDL's dummy driver (--sdl-dummy) sleeps a fixed
// 23 ms after each callback instead, so it falls behind the clock by itself and the more so
// under load; it is offered for comparison, not for the figures.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/decks/start.h"
#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/state/app_state.h"
#include "app/stream_window/stream_actions.h"
#include "app/ui/fonts.h"
#include "audio/audio_layers.h"
#include "audio/engine_core.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const std::string kIcecastScript = (fs::path(QV_SOURCE_DIR) / "tests/stream/icecast-test-server.sh").string();
constexpr int kBlockFrames = 1024;
constexpr int kRate = 44100;

struct Options {
    double minutes = 10.0;
    bool load = false;
    int build_jobs = 4;
    bool sdl_dummy = false;
};

// Audio frames pulled from the mix, shared with the report.
std::atomic<std::uint64_t> g_frames_pulled{0};
std::atomic<double> g_max_late_ms{0.0};

// An output that pulls the mix at the pace of the clock, like a sound card's interrupt.
class PacedOutput final : public qv::platform::AudioOutput {
public:
    explicit PacedOutput(std::shared_ptr<qv::platform::PullSource> source) : source_(std::move(source)) {
        thread_ = std::thread([this] { run(); });
    }
    ~PacedOutput() override {
        stop_ = true;
        thread_.join();
    }
    void set_volume(float v) override { volume_ = v; }
    float volume() const override { return volume_; }

private:
    void run() {
        std::vector<float> buffer(2 * kBlockFrames);
        const auto period = std::chrono::duration_cast<Clock::duration>(Seconds(double(kBlockFrames) / kRate));
        auto due = Clock::now();
        while (!stop_) {
            const double late = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
            if (late > g_max_late_ms.load()) g_max_late_ms = late;
            source_->fill(buffer);
            g_frames_pulled += kBlockFrames;
            due += period;
            std::this_thread::sleep_until(due);
        }
    }

    std::shared_ptr<qv::platform::PullSource> source_;
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PacedLayers final : public qv::AudioLayers {
public:
    std::expected<std::unique_ptr<qv::DecodedTrack>, std::string> open_track(const fs::path& path) override {
        return real_->open_track(path);
    }
    std::expected<std::unique_ptr<qv::platform::AudioOutput>, std::string> open_output(
        std::shared_ptr<qv::platform::PullSource> source, float) override {
        return std::make_unique<PacedOutput>(std::move(source));
    }
    std::expected<std::unique_ptr<qv::platform::CaptureStream>, qv::platform::CaptureOpenError> open_capture(
        const std::string& device, qv::platform::CaptureCallbacks callbacks) override {
        return real_->open_capture(device, std::move(callbacks));
    }
    std::expected<std::vector<std::string>, std::string> input_devices() override { return real_->input_devices(); }

private:
    std::shared_ptr<qv::AudioLayers> real_ = qv::real_audio_layers();
};

bool make_track(const fs::path& path, double seconds, int pitch) {
    const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i \"sine=f=" + std::to_string(pitch) +
                            ":d=" + std::to_string(seconds) + "\" -f lavfi -i \"anoisesrc=d=" +
                            std::to_string(seconds) + ":a=0.08\" -filter_complex amix=inputs=2 -ac 2 -ar 44100 "
                            "-b:a 192k '" + path.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// Listens to the mount and counts the audio in the MP3 frames it receives (MPEG-1 layer III,
// 1,152 samples a frame), per wall-clock minute since it started.
class Listener {
public:
    Listener(std::uint16_t port, std::string mount) : port_(port), mount_(std::move(mount)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Listener() {
        stop_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
    }
    // Audio seconds received in each started minute.
    std::vector<double> per_minute() const {
        std::lock_guard lock(mutex_);
        return minutes_;
    }
    bool ended() const { return ended_; }

private:
    void run() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ended_ = true;
            return;
        }
        const std::string request = "GET " + mount_ + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        std::string pending;
        bool headers_done = false;
        const auto start = Clock::now();
        char buf[16384];
        while (!stop_) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            if (!headers_done) {
                const auto end = pending.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                pending.erase(0, end + 4);
                headers_done = true;
            }
            const std::size_t frames = take_frames(pending);
            const auto minute = static_cast<std::size_t>(Seconds(Clock::now() - start).count() / 60.0);
            std::lock_guard lock(mutex_);
            if (minutes_.size() <= minute) minutes_.resize(minute + 1, 0.0);
            minutes_[minute] += static_cast<double>(frames) * 1152.0 / sample_rate_;
        }
        ended_ = true;
        ::close(fd_);
    }

    // Removes whole frames from the front of `bytes` and returns how many there were.
    std::size_t take_frames(std::string& bytes) {
        static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        static const int rates[] = {44100, 48000, 32000, 0};
        std::size_t i = 0, count = 0;
        while (i + 4 <= bytes.size()) {
            const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
            if (b(0) != 0xFF || (b(1) & 0xFE) != 0xFA || kbps[b(2) >> 4] == 0 || rates[(b(2) >> 2) & 3] == 0) {
                ++i;  // resynchronise
                continue;
            }
            const int rate = rates[(b(2) >> 2) & 3];
            const std::size_t length = 144000u * kbps[b(2) >> 4] / rate + ((b(2) >> 1) & 1);
            if (i + length > bytes.size()) break;
            sample_rate_ = rate;
            ++count;
            i += length;
        }
        bytes.erase(0, i);
        return count;
    }

    std::uint16_t port_;
    std::string mount_;
    int fd_ = -1;
    double sample_rate_ = 44100.0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    mutable std::mutex mutex_;
    std::vector<double> minutes_;
    std::thread thread_;
};

// The machine's load: one busy loop per core and a parallel build of this tree, each in its own
// process group so that they are stopped by id.
class Load {
public:
    Load(int build_jobs, const fs::path& scratch) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                setpgid(0, 0);
                volatile std::uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
        const std::string build = (scratch / "build").string();
        const std::string script = "cmake -S '" + std::string(QV_SOURCE_DIR) + "' -B '" + build +
                                   "' -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1; while :; do cmake --build '" +
                                   build + "' -j " + std::to_string(build_jobs) + " >/dev/null 2>&1; cmake --build '" +
                                   build + "' --target clean >/dev/null 2>&1; done";
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) pids_.push_back(pid);
        std::printf("load: %u busy loops and a build of this tree with -j %d\n", cores, build_jobs);
    }
    ~Load() {
        for (pid_t pid : pids_) ::kill(-pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

double load_average() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) o.minutes = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--load")) o.load = true;
        else if (!std::strcmp(argv[i], "--build-jobs") && i + 1 < argc) o.build_jobs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--sdl-dummy")) o.sdl_dummy = true;
    }
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    char tmpl[] = "/tmp/qv-stream-under-load.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;

    // Three tracks of four minutes, queued over and over: an automatic mix every few minutes.
    std::vector<std::string> tracks;
    for (int i = 0; i < 3; ++i) {
        const fs::path p = dir / ("track" + std::to_string(i) + ".mp3");
        if (!make_track(p, 240.0, 220 + 110 * i)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", p.c_str());
            return 1;
        }
        tracks.push_back(p.string());
    }

    const fs::path ice = dir / "icecast";
    setenv("ICE_SOURCE_PASSWORD", "bench-source", 1);
    FILE* started = popen((kIcecastScript + " start '" + ice.string() + "'").c_str(), "r");
    unsetenv("ICE_SOURCE_PASSWORD");
    int port = 0, ice_pid = 0;
    if (!started || std::fscanf(started, "%d %d", &port, &ice_pid) != 2) {
        std::fprintf(stderr, "icecast did not start\n");
        if (started) pclose(started);
        return 1;
    }
    pclose(started);

    ImGuiContext* gui = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(960, 840);
    ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
    std::uintptr_t next_texture = 0;
    qv::AppPlatform p;
    if (o.sdl_dummy) {
        p.spawn_engine = [] { return qv::spawn_audio_engine_on(qv::real_audio_layers()); };
    } else {
        p.spawn_engine = [] { return qv::spawn_audio_engine_on(std::make_shared<PacedLayers>()); };
    }
    p.upload_texture = [&](const std::string&, int, int, const std::uint8_t*) {
        return reinterpret_cast<qv::TextureId>(++next_texture);
    };
    p.now = [] { return Clock::now(); };
    p.files_dir = (dir / "program").string();
    fs::create_directories(dir / "program");
    p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
    qv::use_installed_fonts(p);
    auto app = qv::create_app_state(std::move(p), {});

    const int entries = static_cast<int>(o.minutes / 3.0) + 4;
    for (const auto& path : tracks) {
        qv::Track t;
        t.path = path;
        t.title = fs::path(path).stem().string();
        t.artist = "Bench";
        app->library.push_back(t);
    }
    for (int i = 0; i < entries; ++i) app->queue.push_back(tracks[static_cast<std::size_t>(i) % tracks.size()]);
    app->queue_position = 0;
    app->fade = 6.0f;
    app->start_before_end = 6.0f;
    app->detect = false;
    app->monitor_on = false;
    qv::start_queue_playback(app->lists(), app->playback(), app->mix(), app->engine(), app->status());

    std::optional<Load> load;
    std::optional<Listener> listener;
    std::vector<std::uint64_t> pulled_at_minute;
    std::vector<double> load_at_minute;
    bool connect_sent = false, disconnected = false;
    std::string ended_with;
    Clock::time_point live_from{};
    const auto frame_period = std::chrono::milliseconds(33);
    for (auto next = Clock::now();; next += frame_period) {
        qv::ShellFrame frame;
        frame.inner_size = qv::InnerSize{960, 840};
        ImGui::NewFrame();
        if (!connect_sent && app->playing && !app->loading) {
            app->stream_settings.server = "127.0.0.1";
            app->stream_settings.port = static_cast<std::uint16_t>(port);
            app->stream_settings.password = "bench-source";
            qv::connect_stream(app->stream(), app->status(), app->engine());
            connect_sent = true;
        }
        update_frame(*app, frame);
        ImGui::Render();

        if (connect_sent && app->connected && !listener) {
            live_from = Clock::now();
            listener.emplace(static_cast<std::uint16_t>(port), "/stream");
            if (o.load) load.emplace(o.build_jobs, dir);
            pulled_at_minute.push_back(g_frames_pulled.load());
            g_max_late_ms = 0.0;
        }
        if (listener) {
            const double elapsed = Seconds(Clock::now() - live_from).count();
            if (elapsed >= 60.0 * static_cast<double>(pulled_at_minute.size())) {
                pulled_at_minute.push_back(g_frames_pulled.load());
                load_at_minute.push_back(load_average());
            }
            if (!app->stream_connection) {
                ended_with = "the stream ended by itself after " + std::to_string(elapsed) + " s: " + app->stream_status;
                break;
            }
            if (elapsed >= o.minutes * 60.0) {
                qv::connect_button_clicked(app->stream(), app->status(), app->engine());  // DISCONNECT
                disconnected = true;
                ended_with = "DISCONNECT pressed after " + std::to_string(elapsed) + " s; state: " + app->stream_status;
                break;
            }
        }
        if (connect_sent && !app->stream_connection && !listener) {
            ended_with = "the stream never went live: " + app->stream_status;
            break;
        }
        std::this_thread::sleep_until(next + frame_period);
    }
    load.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<double> heard = listener ? listener->per_minute() : std::vector<double>{};
    listener.reset();

    std::printf("stream to Icecast on 127.0.0.1 with %s output%s\n", o.sdl_dummy ? "SDL dummy" : "clock-paced",
                o.load ? ", under load" : "");
    std::printf("minute  produced s  received s  load avg (1 min)\n");
    const std::size_t whole = pulled_at_minute.empty() ? 0 : pulled_at_minute.size() - 1;
    double least = 1e9;
    for (std::size_t m = 0; m < whole; ++m) {
        const double produced = static_cast<double>(pulled_at_minute[m + 1] - pulled_at_minute[m]) / kRate;
        const double received = m < heard.size() ? heard[m] : 0.0;
        if (m > 0) least = std::min(least, received);  // the first minute holds the server's burst on connect
        std::printf("%6zu  %10.2f  %10.2f  %8.2f\n", m + 1, produced, received, m < load_at_minute.size() ? load_at_minute[m] : 0.0);
    }
    std::printf("least audio received in a whole minute after the first: %.2f s\n", whole > 1 ? least : 0.0);
    std::printf("output's largest lateness: %.1f ms\n", g_max_late_ms.load());
    std::printf("%s\n", ended_with.c_str());
    std::fflush(stdout);

    (void)std::system((kIcecastScript + " stop '" + ice.string() + "'").c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    app.reset();
    ImGui::DestroyContext(gui);
    std::fflush(stdout);
    // Detached worker threads may still run: leave without destroying globals under them.
    std::_Exit(disconnected ? 0 : 1);
}
