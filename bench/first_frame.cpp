// Start-up and idle drawing cost of the window: the time from the start of `main` to the end of
// the first frame, and the mean frame time of the empty window drawn back to back.
// Run under a display, e.g.: xvfb-run -a -s "-screen 0 1280x900x24" build/bench/first_frame
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/fonts.h"
#include "app/gui_shell.h"
#include "app/program_entry.h"
#include "audio/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_start = Clock::now();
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
        std::printf("mean frame time of the empty window: %.3f ms over %d frames\n",
                    ms(steady_to_ - steady_from_).count() / kFrames, kFrames);
        inner_->on_exit();
    }

    std::unique_ptr<qv::ShellApp> inner_;
    int frames_ = 0;
    Clock::time_point first_frame_, steady_from_, steady_to_;
};

}  // namespace

int main() {
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto dir = std::filesystem::temp_directory_path() / "qv-bench-first-frame";
    std::filesystem::create_directories(dir);
    auto options = qv::window_options(false, {960.0f, 840.0f});
    auto result = qv::run_gui_shell(qv::kWindowTitle, options, [&](const qv::CreationContext& ctx) {
        qv::AppPlatform p;
        p.spawn_engine = [] { return qv::spawn_audio_engine(); };
        p.upload_texture = ctx.upload_texture;
        p.now = [] { return std::chrono::steady_clock::now(); };
        p.files_dir = dir.string();
        p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
        p.font_paths = qv::japanese_font_paths();
        p.symbol_font_path = qv::symbol_font_path();
        return std::make_unique<Timed>(qv::AppState::create(std::move(p), {}));
    });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
