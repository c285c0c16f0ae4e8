// The list panel drawn by the real window shell (SDL2 + OpenGL) with a library that looks like
// an evening's music, read back from the screen and saved as PNG pictures to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <imgui.h>
#include <stb_image_write.h>

#include "app/lists/list_panel.h"
#include "app/lists/selection.h"
#include "app/shell/create_app.h"
#include "app/shell/glyph_notes.h"
#include "app/shell/gui_shell.h"
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"
#include "app/ui/fonts.h"

namespace qv::testing {
namespace {

// Gives the same 36 tracks on every call, since all values derive from the index. The gaps in
// tempo and duration and the one missing file put the placeholder texts into the pictures too.
std::vector<Track> evening_library() {
    const char* titles[] = {"夜明けのメロディ", "Midnight Groove", "桜の雨", "Blue Monday Dub", "恋するワルツ",
                            "Sunrise Boulevard", "星空ステップ", "Tango del Mar", "東京ナイトクルーズ", "Quickstep Fever",
                            "月光のルンバ", "Samba Do Sol", "風のスロー", "Cha Cha Cherry", "青い鳥のジャイブ"};
    const char* artists[] = {"山田 花子", "The Groovers", "さくらバンド", "DJ Kenta", "Orchestra Luna"};
    std::vector<Track> out;
    for (int i = 0; i < 36; ++i) {
        Track t;
        t.title = titles[i % 15];
        // The 15 titles repeat: 15 to 29 become Remix 1 and 30 to 35 Remix 2, so titles and paths
        // stay distinct.
        if (i >= 15) t.title += " (Remix " + std::to_string(i / 15) + ")";
        t.artist = artists[i % 5];
        t.album = "Ballroom Collection " + std::to_string(1 + i % 4);
        t.path = "/home/dj/Music/" + t.artist + "/" + std::to_string(i + 1) + " " + t.title + ".mp3";
        // Index 0 gives 90.25 and index 5 gives 95.25, as 185 modulo 90 is 5. Indices 3, 10, 17,
        // 24 and 31 have no tempo.
        if (i % 7 != 3) t.bpm = 90.0f + static_cast<float>((i * 37) % 90) + 0.25f;
        if (i % 9 != 5) t.duration = TimeSpan{static_cast<std::uint64_t>(150 + (i * 53) % 200), 0};
        t.missing = i == 4;
        out.push_back(std::move(t));
    }
    return out;
}

// Takes two pictures in one run: the library tab first and, once that picture exists, the QUEUE
// tab.
class ListGallery : public ShellApp {
public:
    ListGallery(const CreationContext& ctx, std::optional<Screenshot>& library, std::optional<Screenshot>& queue)
        : library_shot_(library), queue_shot_(queue), library_(library), queue_(queue) {
        library_.keep_window_open();
        app_ = create_app_state(TestPlatform(fresh_test_dir())
                                    .engine([this] { return engine_.connect(); })
                                    .textures(ctx.upload_texture)
                                    .installed_fonts(),
                                {});
        app_->library = evening_library();
        // Ctrl adds to the selection row by row, which gives four outlined rows. Row 4 is the
        // missing track, and it is queued below as well, so both tabs hold it.
        for (std::size_t row : {2u, 3u, 4u, 9u}) select_library_row(*app_, row, Modifiers{.ctrl = true});
        for (std::size_t row : {0u, 1u, 4u, 2u, 5u, 6u, 7u, 8u}) app_->queue.push_back(app_->library[row].path);
        app_->queue_position = 1;
        app_->queue_selection = 3;
        app_->playing = true;
        app_->position = TimeSpan{42, 0};
        app_->layout.library_columns[2].visible = true;  // album
    }

    // One picture of each tab, each of the first settled frame that shows it in a window of
    // the asked size.
    void update(ShellFrame& frame) override {
        // Set ahead of the drawing, so the switch takes effect from the frame after the library
        // picture was taken.
        if (library_shot_) app_->layout.active_list_tab = "queue";
        ImGui::SetNextWindowPos(ImVec2(8, 8));
        ImGui::SetNextWindowSize(ImVec2(944, 440));
        ImGui::Begin("曲一覧 / QUEUE", nullptr, ImGuiWindowFlags_NoCollapse);
        draw_list_panel(*app_);
        ImGui::End();
        // The characters of the titles and names reach the font atlas as in the program.
        collect_new_characters(app_->shell(), app_->lists(), app_->imports(), app_->mix(), app_->stream(),
                               app_->layout_state(), app_->status(), app_->platform, frame);
        // The panel leaves a margin of 8 on each side: 8 + 944 + 8 is 960 and 8 + 440 + 8 is 456.
        // A window that has not reached this size yet would give a cropped or shifted picture.
        const bool sized = window_has_size(frame, 960, 456);
        if (!library_shot_)
            library_.frame(frame, sized);
        else
            queue_.frame(frame, sized && app_->layout.active_list_tab == "queue");
    }
    void on_exit() override {}

private:
    // These refer to variables of the test body, so the pictures are still there once the shell
    // has destroyed this object.
    std::optional<Screenshot>& library_shot_;
    std::optional<Screenshot>& queue_shot_;
    PictureWhenReady library_, queue_;
    // Declared before app_, and members are destroyed in reverse order, so the engine outlasts the
    // app that connects to it.
    FakeEngine engine_;
    std::unique_ptr<AppState> app_;
};

bool has_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

// Pixels within a few steps of a colour (lines are blended with what lies beneath).
int count_color(const Screenshot& shot, std::array<int, 3> rgb) {
    int n = 0;
    // Four bytes make a pixel, and the fourth, alpha, is not compared. The bound i + 3 keeps the
    // last step inside the data.
    for (std::size_t i = 0; i + 3 < shot.rgba.size(); i += 4) {
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(shot.rgba[i + c] - rgb[c]) <= 12;
        n += near;
    }
    return n;
}

TEST(ListPanelRender, LibraryAndQueueTablesReachTheScreen) {
    if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    std::optional<Screenshot> library, queue;
    WindowOptions options;
    options.width = 960;
    options.height = 456;
    // The shell builds the gallery itself because the context with the texture upload does not
    // exist before the window does. The call returns when the shell is finished, and the pictures
    // are examined after that.
    auto result = run_gui_shell("list panel", options, [&](const CreationContext& ctx) {
        return std::make_unique<ListGallery>(ctx, library, queue);
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(library && queue) << "the tables were not drawn within 30 s";
    const Screenshot shots[] = {*library, *queue};
    // Without this variable no PNG is written, and the colour counts below are the whole check.
    if (const char* dir = std::getenv("QV_TEST_TMP")) {
        std::filesystem::create_directories(dir);
        const char* names[] = {"list_panel_library.png", "list_panel_queue.png"};
        for (int i = 0; i < 2; ++i) {
            const auto path = std::filesystem::path(dir) / names[i];
            stbi_write_png(path.c_str(), shots[i].width, shots[i].height, 4, shots[i].rgba.data(), shots[i].width * 4);
        }
    }
    // The selection outline: four selected library rows, one selected QUEUE row.
    const int library_outline = count_color(shots[0], {95, 130, 140});
    const int queue_outline = count_color(shots[1], {95, 130, 140});
    // Each outlined row has to contribute more than 600 matching pixels, so four rows need more
    // than 2400. The comparison between the pictures then catches a QUEUE that outlines as much as
    // the library.
    EXPECT_GT(library_outline, 4 * 600);
    EXPECT_GT(queue_outline, 600);
    EXPECT_LT(queue_outline, library_outline);
}

}  // namespace
}  // namespace qv::testing
