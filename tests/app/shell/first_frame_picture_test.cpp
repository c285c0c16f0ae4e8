// The first frames in a real SDL2 + OpenGL window (run under xvfb-run), with a restored library
// whose titles use characters of many scripts: the first frame is written to
// $QV_TEST_TMP/pictures/first-frame.png for a person to look at, and the frame drawn just after the
// Japanese table arrived must equal, pixel for pixel, the one drawn just before with the first
// atlas: any character of the first atlas drawn as a missing glyph would differ.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <imgui.h>
#include <stb_image_write.h>

#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/shell/program_entry.h"
#include "app/state/app_state.h"
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"
#include "app/ui/fonts.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

struct Shot {
    Screenshot picture;
    bool with_table = false;
};

// Takes a picture of every frame and stops at the first one drawn with the Japanese table.
class Recorder : public ShellApp {
public:
    Recorder(std::unique_ptr<AppState> app, Receiver<EngineCommand> commands, std::vector<Shot>& shots)
        : app_(std::move(app)), commands_(std::move(commands)), shots_(shots) {}

    void update(ShellFrame& frame) override {
        // The pointer stays off the window: no hover differs from one frame to the next.
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        for (auto& s : frame.screenshots) shots_.push_back({std::move(s), drawn_with_table_});
        if (!shots_.empty() && shots_.back().with_table) {
            frame.close_window();
            return;
        }
        drawn_with_table_ = app_->glyphs->japanese_table_state() == FontGlyphs::TableState::Installed;
        update_frame(*app_, frame);
        while (commands_.try_recv()) {
        }
        frame.request_screenshot();
        frame.request_repaint();
        if (std::chrono::steady_clock::now() > deadline_) frame.close_window();
    }
    void on_exit() override {}

private:
    std::unique_ptr<AppState> app_;
    Receiver<EngineCommand> commands_;
    std::vector<Shot>& shots_;
    bool drawn_with_table_ = false;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
};

void write_png(const Screenshot& s, const std::string& name) {
    const char* base = std::getenv("QV_TEST_TMP");
    const fs::path dir = fs::path(base ? base : "/tmp") / "pictures";
    fs::create_directories(dir);
    stbi_write_png((dir / name).c_str(), s.width, s.height, 4, s.rgba.data(), s.width * 4);
}

TEST(FirstFramePicture, TheFirstAtlasDrawsWhatTheJapaneseTableDraws) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (runs under xvfb-run)";
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) GTEST_SKIP() << "no Japanese font";
    const fs::path dir = fresh_test_dir();
    // Missing files come back with their stored texts: kanji inside and outside the Japanese
    // table, kana, Greek, Cyrillic and symbols.
    std::ofstream(dir / "music-library.json") << R"({"tracks": [
        {"path": "/m/1.mp3", "title": "檸檬の季節（夜明け）", "artist": "薔薇色アーティスト"},
        {"path": "/m/2.mp3", "title": "鬱蒼とした森で踊る", "artist": "Ωμέγα Жизнь"},
        {"path": "/m/3.mp3", "title": "麒麟と鳳凰の舞 – Live ♪", "artist": "饗宴楽団"}],
        "queue": ["/m/1.mp3", "/m/3.mp3"]})";

    std::vector<Shot> shots;
    auto result = run_gui_shell(kWindowTitle, window_options(false, {960.0f, 840.0f}), [&](const CreationContext& ctx) {
        std::optional<Receiver<EngineCommand>> commands;
        std::optional<Sender<EngineEvent>> events;
        AppPlatform p = TestPlatform(dir)
                            .engine_ends(commands, events)
                            .textures(ctx.upload_texture, ctx.delete_texture)
                            .installed_fonts()
                            .input_devices({"内蔵マイク"});
        return std::make_unique<Recorder>(create_app_state(std::move(p), {}), std::move(*commands), shots);
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_FALSE(shots.empty());
    write_png(shots.front().picture, "first-frame.png");
    ASSERT_TRUE(shots.back().with_table) << "the Japanese table did not arrive within 30 s";
    ASSERT_GE(shots.size(), 2u);
    const Shot& before = shots[shots.size() - 2];
    const Shot& after = shots.back();
    ASSERT_FALSE(before.with_table);
    write_png(after.picture, "first-frame-with-table.png");
    ASSERT_EQ(before.picture.rgba.size(), after.picture.rgba.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < after.picture.rgba.size(); i += 4)
        if (std::memcmp(&before.picture.rgba[i], &after.picture.rgba[i], 4) != 0) ++differing;
    if (differing) write_png(before.picture, "first-frame-before-table.png");
    EXPECT_EQ(differing, 0u) << "pixels that changed when the Japanese table arrived (pictures in $QV_TEST_TMP/pictures)";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::testing
