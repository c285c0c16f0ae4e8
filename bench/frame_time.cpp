// CPU time of one whole frame of the window during a show: the six panels in their default
// layout, two analysed tracks on the deck cards (one fading out, one playing) and a library of
// 100,000 tracks in the list panel.
//   headless (Dear ImGui without GL):  build/bench/frame_time
//   in a real window under Xvfb:       xvfb-run -a -s "-screen 0 1280x900x24" build/bench/frame_time --window
// Optional: --tracks N (library size, default 100000), --frames N (default 500).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/state/app_state.h"
#include "app/ui/fonts.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

struct Options {
    bool window = false;
    std::size_t tracks = 100'000;
    int frames = 500;
};

qv::Track analysed(const std::string& path, const std::string& title, float bpm, int seed) {
    qv::Track t;
    t.path = path;
    t.title = title;
    t.artist = "Bench Artist";
    t.album = "Bench Album";
    t.genre = "House";
    t.duration = qv::TimeSpan{240, 0};
    t.bpm = bpm;
    t.waveform.resize(640);
    for (int i = 0; i < 640; ++i) t.waveform[i] = 0.5f + 0.4f * std::sin(0.05f * i + seed);
    return t;
}

// Six panels, the show in the middle of a crossfade, and a large library.
void fill_show(qv::AppState& app, std::size_t tracks) {
    app.library.reserve(tracks);
    app.library.push_back(analysed("/music/bench/out.flac", "出ていく曲", 124.0f, 1));
    app.library.push_back(analysed("/music/bench/in.flac", "入ってくる曲", 128.0f, 2));
    for (std::size_t i = 2; i < tracks; ++i) {
        qv::Track t;
        t.path = "/music/library/" + std::to_string(i / 1000) + "/track" + std::to_string(i) + ".mp3";
        t.title = "曲 " + std::to_string(i);
        t.artist = "Artist " + std::to_string(i % 997);
        t.duration = qv::TimeSpan{180 + i % 120, 0};
        if (i % 3 == 0) t.bpm = 100.0f + static_cast<float>(i % 60);
        app.library.push_back(std::move(t));
    }
    app.queue = {app.library[0].path, app.library[1].path};
    app.queue_position = 1;
    app.playing = true;
    app.current_on_deck_b = true;
    app.position = qv::TimeSpan{12, 0};
    app.current_rate = 124.0f / 128.0f;
    app.current_peaks[0] = app.current_peaks[1] = 0.6f;
    app.outgoing_view = qv::OutgoingDeckView{app.library[0].path, qv::TimeSpan{228, 0}, 0.1f, 0.1f, false};
    app.monitor_on = false;
    // As after a start-up restore: the file holds these lists, so the once-a-second check
    // compares them and writes nothing.
    app.library_save.last_saved_lists = qv::take_saved_lists_snapshot(app.library, app.queue, app.library_revision);
}

qv::AppPlatform bench_platform(const qv::TextureUploader& upload, const std::filesystem::path& dir,
                               std::optional<qv::Receiver<qv::EngineCommand>>& commands,
                               std::optional<qv::Sender<qv::EngineEvent>>& events) {
    qv::AppPlatform p;
    // No engine: the frame's own cost is measured, and its commands are taken and dropped.
    p.spawn_engine = [&commands, &events] {
        auto [ctx, crx] = qv::channel<qv::EngineCommand>();
        auto [etx, erx] = qv::channel<qv::EngineEvent>();
        commands.emplace(std::move(crx));
        events.emplace(std::move(etx));
        return std::pair{std::move(ctx), std::move(erx)};
    };
    p.upload_texture = upload;
    p.now = [] { return Clock::now(); };
    p.files_dir = dir.string();
    p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
    qv::use_installed_fonts(p);
    return p;
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    std::printf("%s over %zu frames: mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms\n", what, ms.size(), mean,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
}

void drain(std::optional<qv::Receiver<qv::EngineCommand>>& commands) {
    if (commands)
        while (commands->try_recv()) {
        }
}

int headless(const Options& o, const std::filesystem::path& dir) {
    ImGuiContext* gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(960, 840);
    io.DeltaTime = 1.0f / 30.0f;
    std::optional<qv::Receiver<qv::EngineCommand>> commands;
    std::optional<qv::Sender<qv::EngineEvent>> events;
    std::uintptr_t next_texture = 0;
    auto upload = [&](const std::string&, int, int, const std::uint8_t*) {
        return reinterpret_cast<qv::TextureId>(++next_texture);
    };
    auto app = qv::create_app_state(bench_platform(upload, dir, commands, events), {});
    fill_show(*app, o.tracks);
    std::vector<double> times;
    for (int i = 0; i < o.frames + 20; ++i) {
        qv::ShellFrame frame;
        frame.inner_size = qv::InnerSize{960, 840};
        const auto t0 = Clock::now();
        ImGui::NewFrame();
        update_frame(*app, frame);
        ImGui::Render();
        const auto t1 = Clock::now();
        if (i >= 20) times.push_back(Ms(t1 - t0).count());
        drain(commands);
    }
    const ImDrawData* dd = ImGui::GetDrawData();
    std::printf("library %zu tracks; last frame: %d draw lists, %d vertices, %d indices\n", app->library.size(),
                dd->CmdListsCount, dd->TotalVtxCount, dd->TotalIdxCount);
    report("headless whole frame (NewFrame + update + Render)", times);
    app.reset();
    ImGui::DestroyContext(gui);
    return 0;
}

class Timed : public qv::ShellApp {
public:
    Timed(const qv::CreationContext& ctx, const Options& o, const std::filesystem::path& dir) : o_(o) {
        app_ = qv::create_app_state(bench_platform(ctx.upload_texture, dir, commands_, events_), {});
        fill_show(*app_, o.tracks);
    }
    void update(qv::ShellFrame& frame) override {
        const auto t0 = Clock::now();
        if (frames_ > 20) periods_.push_back(Ms(t0 - last_).count());
        last_ = t0;
        update_frame(*app_, frame);
        if (frames_ >= 20) updates_.push_back(Ms(Clock::now() - t0).count());
        drain(commands_);
        if (++frames_ == o_.frames + 21) frame.close_window();
        frame.request_repaint();
    }
    void on_exit() override {
        report("window: update (build of the frame)", updates_);
        report("window: frame to frame (build, GL draw, swap)", periods_);
    }

private:
    Options o_;
    std::optional<qv::Receiver<qv::EngineCommand>> commands_;
    std::optional<qv::Sender<qv::EngineEvent>> events_;
    std::unique_ptr<qv::AppState> app_;
    int frames_ = 0;
    Clock::time_point last_;
    std::vector<double> updates_, periods_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0) o.window = true;
        if (std::strcmp(argv[i], "--tracks") == 0 && i + 1 < argc) o.tracks = std::max<std::size_t>(2, std::stoul(argv[++i]));
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) o.frames = std::max(1, std::atoi(argv[++i]));
    }
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A scratch folder for the program's files: the frame's periodic saves go there.
    const auto dir = std::filesystem::temp_directory_path() / "qv-bench-frame-time";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!o.window) return headless(o, dir);
    qv::WindowOptions options;
    auto result = qv::run_gui_shell("frame time", options, [&](const qv::CreationContext& ctx) {
        return std::make_unique<Timed>(ctx, o, dir);
    });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
