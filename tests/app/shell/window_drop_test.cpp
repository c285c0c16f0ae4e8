// Files dropped on the real window (SDL2 under Xvfb) reach the library through an import job.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/state/app_state.h"
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

bool has_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

// The application object in the window; drops two paths in its second frame and closes once
// the import was applied (or after a generous bound).
struct Seen {
    std::vector<std::string> library;
    std::string status;
};

class Dropper : public ShellApp {
public:
    Dropper(std::unique_ptr<AppState> app, std::vector<std::string> drops, Seen& seen)
        : app_(std::move(app)), drops_(std::move(drops)), seen_(seen) {}

    void update(ShellFrame& frame) override {
        if (frames_ == 1) {
            for (const std::string& path : drops_) {
                SDL_Event ev{};
                ev.type = SDL_DROPFILE;
                ev.drop.file = SDL_strdup(path.c_str());
                SDL_PushEvent(&ev);
            }
        }
        update_frame(*app_, frame);
        ++frames_;
        const bool applied = frames_ > 2 && app_->import_jobs.empty() && !app_->library.empty();
        if (applied || std::chrono::steady_clock::now() > deadline_) frame.close_window();
        frame.request_repaint();
    }
    void on_exit() override {
        for (const Track& t : app_->library) seen_.library.push_back(t.path);
        seen_.status = app_->status_message;
    }

private:
    std::unique_ptr<AppState> app_;
    std::vector<std::string> drops_;
    Seen& seen_;
    int frames_ = 0;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
};

TEST(WindowDrop, DroppedFolderAndFileAreImported) {
    if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    const fs::path dir = testing::fresh_temp_dir("drop");
    fs::create_directories(dir / "folder");
    for (const char* name : {"folder/b.mp3", "folder/A.flac", "夜.ogg"}) std::ofstream(dir / name) << "";
    Seen seen;
    testing::HeldAnalysis analysis;  // no analysis result changes the status before the check
    auto result = run_gui_shell("drop", WindowOptions{}, [&](const CreationContext& ctx) {
        // The engine's other ends are dropped: commands go nowhere, no event comes.
        AppPlatform p = testing::TestPlatform(dir).textures(ctx.upload_texture).analysis(analysis.job());
        return std::make_unique<Dropper>(create_app_state(std::move(p), {}),
                                         std::vector<std::string>{(dir / "folder").string(), (dir / "夜.ogg").string()},
                                         seen);
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(seen.library, (std::vector<std::string>{(dir / "folder/A.flac").string(), (dir / "folder/b.mp3").string(),
                                                      (dir / "夜.ogg").string()}));
    EXPECT_EQ(seen.status, "曲一覧へ3曲取り込みました。QUEUEには自動追加していません。読み込み不可：0件");
}

}  // namespace
}  // namespace qv
