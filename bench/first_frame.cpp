// Start-up and idle drawing cost of the window: the time from the start of `main` to the end of
// the first frame, and the mean frame time of the window at rest (nothing playing) drawn back to back.
// Run under a display, e.g.: xvfb-run -a -s "-screen 0 1280x900x24" build/bench/first_frame
// With `--library N` the program's folder holds a music-library.json of N tracks (all links to
// one tagged MP3 made with ffmpeg), restored at start as an operator's library is. The start is
// split at the opening of the window and at the end of the application object's creation; the
// fonts' share is the first build of the same fonts, timed again after the window has closed.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_state.h"
#include "app/fonts.h"
#include "app/gui_shell.h"
#include "app/program_entry.h"
#include "audio/engine.h"
#include "library/music_library_file.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_start = Clock::now();  // moved past the making of the library
Clock::time_point g_window_up;  // the shell asks for the application object: window and GL are up
Clock::duration g_create{};
constexpr int kFrames = 300;

class Timed : public qv::ShellApp {
public:
    explicit Timed(std::unique_ptr<qv::ShellApp> inner) : inner_(std::move(inner)) {}
    void update(qv::ShellFrame& frame) override {
        const auto now = Clock::now();
        if (frames_ == 1) first_frame_ = now;  // the previous frame has been swapped by now
        if (frames_ == 10) steady_from_ = now;
        inner_->update(frame);
        ++frames_;
        if (frames_ == kFrames + 10) {
            steady_to_ = now;
            frame.close_window();
        }
        frame.request_repaint();
    }
    void on_exit() override {
        using ms = std::chrono::duration<double, std::milli>;
        std::printf("start to first frame shown: %.1f ms\n", ms(first_frame_ - g_start).count());
        std::printf("  window, GL context and GUI set up: %.1f ms\n", ms(g_window_up - g_start).count());
        std::printf("  the application object's creation: %.1f ms\n", ms(g_create).count());
        std::printf("  first frame (update, font texture upload, draw, swap): %.1f ms\n",
                    ms(first_frame_ - g_window_up - g_create).count());
        std::printf("mean frame time of the window at rest: %.3f ms over %d frames\n",
                    ms(steady_to_ - steady_from_).count() / kFrames, kFrames);
        inner_->on_exit();
    }

    std::unique_ptr<qv::ShellApp> inner_;
    int frames_ = 0;
    Clock::time_point first_frame_, steady_from_, steady_to_;
};

// N tracks on disk (hard links to one tagged MP3) and a library file that names them.
bool write_library(const std::filesystem::path& dir, std::size_t n) {
    const auto music = dir / "music";
    std::filesystem::create_directories(music);
    const auto base = music / "base.mp3";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 -ar 44100 "
                            "-metadata title='ベンチ曲' -metadata artist='Bench Artist' -metadata TBPM=124 '" +
                            base.string() + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    std::vector<qv::Track> tracks(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto path = music / ("track" + std::to_string(i) + ".mp3");
        std::error_code ec;
        std::filesystem::create_hard_link(base, path, ec);
        if (ec) return false;
        tracks[i].path = path.string();
        tracks[i].title = "ベンチ曲";
        tracks[i].artist = "Bench Artist";
        tracks[i].duration = qv::TimeSpan{2, 0};
    }
    std::vector<std::string> queue;
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 20); ++i) queue.push_back(tracks[i].path);
    auto text = qv::saved_lists_to_json(tracks, queue);
    if (!text) return false;
    std::FILE* f = std::fopen((dir / "music-library.json").c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text->data(), 1, text->size(), f) == text->size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t library = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--library") library = std::stoul(argv[i + 1]);
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto dir = std::filesystem::temp_directory_path() / "qv-bench-first-frame";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (library > 0 && !write_library(dir, library)) {
        std::fprintf(stderr, "Error: could not make the library of %zu tracks (ffmpeg?)\n", library);
        return 1;
    }
    g_start = Clock::now();
    auto options = qv::window_options(false, {960.0f, 840.0f});
    auto result = qv::run_gui_shell(qv::kWindowTitle, options, [&](const qv::CreationContext& ctx) {
        qv::AppPlatform p;
        p.spawn_engine = [] { return qv::spawn_audio_engine(); };
        p.upload_texture = ctx.upload_texture;
        p.now = [] { return std::chrono::steady_clock::now(); };
        p.files_dir = dir.string();
        p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
        qv::use_installed_fonts(p);
        const auto t0 = Clock::now();
        g_window_up = t0;
        auto app = qv::AppState::create(std::move(p), {});
        g_create = Clock::now() - t0;
        std::printf("library restored: %zu tracks, QUEUE %zu\n", app->library.size(), app->queue.size());
        return std::make_unique<Timed>(std::move(app));
    });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    // The fonts' share: the same first build (files read, glyphs rasterised, atlas packed) in a
    // fresh context. The font files are in the page cache by now; on a cold start the first read
    // of the 20 MB collection comes on top.
    ImGuiContext* gui = ImGui::CreateContext();
    qv::FontGlyphs glyphs;
    const auto t0 = Clock::now();
    qv::install_fonts(qv::japanese_font_paths(), qv::symbol_font_path(), glyphs, 13.0f, qv::monospace_font_path());
    std::printf("the fonts' first build, timed again: %.1f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ImGui::DestroyContext(gui);
    return 0;
}
