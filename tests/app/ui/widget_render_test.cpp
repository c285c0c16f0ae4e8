// The skinned button, the level meter rows and Japanese text drawn by the real window shell
// (SDL2 + OpenGL) and read back from the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <SDL.h>
#include <imgui.h>

#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/state/app_state.h"
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"
#include "app/ui/fonts.h"
#include "app/ui/skin_widgets.h"
#include "app/ui/text_widgets.h"
#include "common/text_decoding.h"

namespace qv {
namespace {

using testing::has_display;
using testing::save_png;

class Gallery : public ShellApp {
public:
    // `minus` receives where the small "−" of "−∞" was drawn: its top left and its size.
    Gallery(std::optional<Screenshot>& out, ButtonResponse& start, std::pair<ImVec2, ImVec2>& minus)
        : picture_(out), start_(start), minus_(minus) {
        install_fonts(japanese_font_paths(), symbol_font_path(), glyphs_);
    }

    void update(ShellFrame& frame) override {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(420, 260));
        ImGui::Begin("ギャラリー", nullptr, ImGuiWindowFlags_NoCollapse);
        start_ = skinned_button("START", ImVec2(100, 28));
        ImGui::SameLine();
        ImGui::BeginDisabled(true);
        skinned_button("STOP", ImVec2(100, 28));
        ImGui::EndDisabled();
        ImGui::TextUnformatted("AUTOMIX：次のデッキへ切り替えました");
        ImGui::TextUnformatted("曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。");
        draw_level_meter("L", 1.0f);
        draw_level_meter("R", 0.1f);
        draw_level_meter("MIC", 0.0f);
        minus_.first = ImGui::GetCursorScreenPos();
        small_text_raw("−∞");
        ImGui::PushFont(small_font());
        minus_.second = ImVec2(ImGui::CalcTextSize("−").x, ImGui::GetTextLineHeight());
        ImGui::PopFont();
        ImGui::End();
        picture_.frame(frame, testing::window_has_size(frame, 640, 400));
    }
    void on_exit() override {}

private:
    FontGlyphs glyphs_;
    testing::PictureWhenReady picture_;
    ButtonResponse& start_;
    std::pair<ImVec2, ImVec2>& minus_;
};

TEST(WidgetRender, ButtonsMetersAndJapaneseTextReachTheScreen) {
    if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    std::optional<Screenshot> shot;
    ButtonResponse start;  // where START was drawn
    std::pair<ImVec2, ImVec2> minus;
    WindowOptions options;
    options.width = 640;
    options.height = 400;
    auto result = run_gui_shell("gallery", options, [&](const CreationContext&) {
        return std::make_unique<Gallery>(shot, start, minus);
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(shot) << "the gallery was not drawn within 30 s";
    ASSERT_EQ(shot->width, 640);
    ASSERT_EQ(shot->height, 400);
    save_png(*shot, "widgets.png");
    auto pixel = [&](int x, int y) {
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
    const auto upper = pixel(x, static_cast<int>(r.min.y + (r.max.y - r.min.y) * 0.25f));
    const auto lower = pixel(x, static_cast<int>(r.min.y + (r.max.y - r.min.y) * 0.75f));
    EXPECT_GT(upper[0], lower[0] + 15);
    EXPECT_LT(lower[0], 35);
    EXPECT_GT(count({60, 220, 105}), 200) << "lit green segments";
    EXPECT_GT(count({250, 65, 45}), 20) << "lit red segments of the full-scale row";
    EXPECT_GT(count({72, 35, 31}), 20) << "dark red segments of the quieter rows";

    // The small minus sign is a thin stroke; it must show, not vanish in the scaling. Its box
    // less its last column, where the infinity sign may begin, holds its stroke.
    const auto [at, size] = minus;
    int lit = 0;
    for (int y = static_cast<int>(at.y); y < static_cast<int>(at.y + size.y); ++y)
        for (int x = static_cast<int>(at.x); x < static_cast<int>(at.x + size.x) - 1; ++x)
            if (pixel(x, y)[1] > 80) ++lit;
    EXPECT_GE(size.x, 4.0f);
    EXPECT_GE(lit, 2) << "the small minus of −∞ at " << at.x << "," << at.y;
}

// The real application object with the real fonts; a track whose title mixes scripts and
// punctuation enters the library, and its title is drawn as a list row would draw it.
class TitleWindow : public ShellApp {
public:
    TitleWindow(const CreationContext& ctx, std::string title, std::optional<Screenshot>& out,
                std::vector<char32_t>& missing)
        : title_(std::move(title)), picture_(out), missing_(missing) {
        // The engine's other ends are dropped: commands go nowhere, no event comes.
        app_ = create_app_state(
            testing::TestPlatform(testing::fresh_test_dir()).textures(ctx.upload_texture).installed_fonts(), {});
    }

    void update(ShellFrame& frame) override {
        if (first_) app_->library.push_back(testing::make_track("/music/mixed.mp3", {}, title_));
        update_frame(*app_, frame);
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(620, 90));
        ImGui::Begin("曲一覧", nullptr, ImGuiWindowFlags_NoCollapse);
        ImGui::TextUnformatted(app_->library[0].title.c_str());
        small_text_raw(app_->library[0].title);
        ImGui::End();
        // The picture waits until the atlas holds every character of the title, at both sizes;
        // what is still missing when the wait ends is reported.
        if (!picture_.requested()) {
            missing_.clear();
            for (std::size_t i = 0; i < title_.size();) {
                const char32_t c = next_code_point(title_, i);
                if (c != U' ' && (!ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(c)) ||
                                  !small_font()->FindGlyphNoFallback(static_cast<ImWchar>(c))))
                    missing_.push_back(c);
            }
        }
        picture_.frame(frame, missing_.empty());
        first_ = false;
    }
    void on_exit() override {}

private:
    std::string title_;
    testing::PictureWhenReady picture_;
    std::vector<char32_t>& missing_;
    std::unique_ptr<AppState> app_;
    bool first_ = true;
};

TEST(WidgetRender, ATitleOfManyScriptsIsDrawnWithTheGlyphsOfTheFonts) {
    if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    std::optional<Screenshot> shot;
    std::vector<char32_t> missing;
    WindowOptions options;
    options.width = 640;
    options.height = 110;
    auto result = run_gui_shell("title", options, [&](const CreationContext& ctx) {
        return std::make_unique<TitleWindow>(ctx, "檸檬 ’ – — “ ” ♪ € Ωλ Жд 한국어 薔薇 「曲」", shot, missing);
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(shot) << "the title was not drawn with every glyph within 30 s";
    if (shot) save_png(*shot, "mixed-title.png");
    for (char32_t c : missing) ADD_FAILURE() << "no glyph for U+" << std::hex << static_cast<unsigned>(c);
}

// Files dropped on the window reach the application object in the next frame, once each.
class DropCatcher : public ShellApp {
public:
    explicit DropCatcher(std::vector<std::vector<std::string>>& seen) : seen_(seen) {}
    void update(ShellFrame& frame) override {
        seen_.push_back(frame.dropped_files);
        if (frames_ == 1) {
            for (const char* name : {"/music/a b.mp3", "/music/曲.flac"}) {
                SDL_Event ev{};
                ev.type = SDL_DROPFILE;
                ev.drop.file = SDL_strdup(name);
                SDL_PushEvent(&ev);
            }
        }
        if (++frames_ == 4) frame.close_window();
        frame.request_repaint();
    }
    void on_exit() override {}

private:
    std::vector<std::vector<std::string>>& seen_;
    int frames_ = 0;
};

TEST(WidgetRender, DroppedFilesArriveWithTheNextFrame) {
    if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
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
