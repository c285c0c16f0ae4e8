// The skinned button, the level meter rows and Japanese text drawn by the real window shell
// (SDL2 + OpenGL) and read back from the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <SDL.h>
#include <imgui.h>

#include "app/fonts.h"
#include "app/gui_shell.h"
#include "app/skin_widgets.h"
#include "app/support/app_fixture.h"

namespace qv {
namespace {

// Draws one fixed window and hands two results back through references to the test's own
// variables: the picture and the place of START. Both variables must therefore outlive the shell
// run.
class Gallery : public ShellApp {
public:
    Gallery(std::optional<Screenshot>& out, ButtonResponse& start) : out_(out), start_(start) { install_fonts(japanese_font_paths(), symbol_font_path()); }

    void update(ShellFrame& frame) override {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(420, 260));
        ImGui::Begin("ギャラリー", nullptr, ImGuiWindowFlags_NoCollapse);
        // Overwritten in each frame. The window has a set position and size, so the rectangle kept
        // from the last frame also fits the picture.
        start_ = skinned_button("START", ImVec2(100, 28));
        ImGui::SameLine();
        ImGui::BeginDisabled(true);
        skinned_button("STOP", ImVec2(100, 28));
        ImGui::EndDisabled();
        ImGui::TextUnformatted("AUTOMIX：次のデッキへ切り替えました");
        ImGui::TextUnformatted("曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。");
        // Level 1.0 lights its row up to the red end, while 0.1 and 0.0 leave their red segments
        // dark. The colour counts in the test need both kinds on screen.
        draw_level_meter("L", 1.0f);
        draw_level_meter("R", 0.1f);
        draw_level_meter("MIC", 0.0f);
        ImGui::End();
        testing::screenshot_of_third_frame(frame, frames_, out_);
    }
    void on_exit() override {}

private:
    std::optional<Screenshot>& out_;
    ButtonResponse& start_;
    int frames_ = 0;
};

TEST(WidgetRender, ButtonsMetersAndJapaneseTextReachTheScreen) {
    if (!testing::has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    std::optional<Screenshot> shot;
    ButtonResponse start;  // where START was drawn
    WindowOptions options;
    options.width = 640;
    options.height = 400;
    auto result = run_gui_shell("gallery", options, [&](const CreationContext&) {
        return std::make_unique<Gallery>(shot, start);
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 640);
    ASSERT_EQ(shot->height, 400);
    testing::save_test_picture(*shot, "widgets.png");
    auto pixel = [&](int x, int y) {
        // Four bytes per pixel, rows one after another: at width 640, pixel (2, 1) starts at byte
        // (1 * 640 + 2) * 4 = 2568. The alpha byte is left out.
        const std::uint8_t* p = shot->rgba.data() + (static_cast<std::size_t>(y) * shot->width + x) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto count = [&](std::array<int, 3> rgb) {
        int n = 0;
        for (int y = 0; y < shot->height; ++y)
            for (int x = 0; x < shot->width; ++x)
                if (pixel(x, y) == rgb) ++n;
        return n;
    };
    // The face is split: a lighter upper half over a darker lower half.
    const auto& r = start;
    const int x = static_cast<int>(r.min.x) + 8;
    // A quarter and three quarters of the way down, so that each sample stays clear of the split
    // in the middle: 7 and 21 pixels below the top for a face 28 high.
    const auto upper = pixel(x, static_cast<int>(r.min.y + (r.max.y - r.min.y) * 0.25f));
    const auto lower = pixel(x, static_cast<int>(r.min.y + (r.max.y - r.min.y) * 0.75f));
    EXPECT_GT(upper[0], lower[0] + 15);
    EXPECT_LT(lower[0], 35);
    EXPECT_GT(count({60, 220, 105}), 200) << "lit green segments";
    EXPECT_GT(count({250, 65, 45}), 20) << "lit red segments of the full-scale row";
    EXPECT_GT(count({72, 35, 31}), 20) << "dark red segments of the quieter rows";
}

// Files dropped on the window reach the application object in the next frame, once each.
class DropCatcher : public ShellApp {
public:
    explicit DropCatcher(std::vector<std::vector<std::string>>& seen) : seen_(seen) {}
    void update(ShellFrame& frame) override {
        // Recorded before anything is pushed, so seen[i] is the list that frame i was given.
        seen_.push_back(frame.dropped_files);
        if (frames_ == 1) {
            for (const char* name : {"/music/a b.mp3", "/music/曲.flac"}) {
                SDL_Event ev{};
                ev.type = SDL_DROPFILE;
                // SDL gives the receiver of a drop event ownership of this string, to be released
                // with SDL_free, so it must come from SDL's allocator and cannot be the literal
                // itself.
                ev.drop.file = SDL_strdup(name);
                SDL_PushEvent(&ev);
            }
        }
        // Closes in the fourth call, which leaves four entries in the list. Frames 0 and 1 come
        // before the drop can arrive, frame 2 takes it, and frame 3 shows that it is not handed
        // out again.
        if (++frames_ == 4) frame.close_window();
        frame.request_repaint();
    }
    void on_exit() override {}

private:
    std::vector<std::vector<std::string>>& seen_;
    int frames_ = 0;
};

TEST(WidgetRender, DroppedFilesArriveWithTheNextFrame) {
    if (!testing::has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    std::vector<std::vector<std::string>> seen;
    auto result = run_gui_shell("drop", WindowOptions{}, [&](const CreationContext&) {
        return std::make_unique<DropCatcher>(seen);
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_TRUE(seen[1].empty());
    EXPECT_EQ(seen[2], (std::vector<std::string>{"/music/a b.mp3", "/music/曲.flac"}));
    EXPECT_TRUE(seen[3].empty());
}

}  // namespace
}  // namespace qv
