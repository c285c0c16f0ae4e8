// The show runs from track to track by itself: three generated tracks, the real engine on SDL's
// disk audio driver, and the per-frame update driven headless.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <imgui.h>

#include "app/decks/start.h"
#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/state/app_state.h"
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"
#include "audio/engine.h"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

bool make_tone(const std::filesystem::path& path, int hz, int seconds) {
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                            ":duration=" + std::to_string(seconds) + " -ar 44100 -ac 2 '" + path.string() + "'";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(path);
}

TEST(AutomixEndToEnd, StartPlaysTheFirstAndTheProgramSwitchesToTheNextTwo) {
    const auto dir = fresh_test_dir();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const auto p = dir / ("track" + std::to_string(i) + ".wav");
        ASSERT_TRUE(make_tone(p, 330 + 110 * i, 3)) << "ffmpeg could not make " << p;
        paths.push_back(p.string());
    }
    // Real time pacing keeps the interface's frames ahead of the engine, as in a real evening.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "output.raw").c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");

    ImGuiContext* gui = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(960, 840);
    auto app = create_app_state(TestPlatform(dir).real_engine(), {});

    for (const auto& path : paths) {
        app->library.push_back(make_track(path));
        app->queue.push_back(path);
    }
    app->queue_position = 0;
    app->monitor_on = false;
    app->fade = 0.5f;
    app->start_before_end = 1.0f;
    app->detect = false;
    start_queue_playback(app->lists(), app->playback(), app->mix(), app->engine(), app->status());

    std::vector<std::size_t> positions;
    std::vector<std::string> statuses;
    std::vector<bool> sides;
    std::vector<std::string> status_at_move;  // the status line in the frame the QUEUE moved
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        ShellFrame f;
        ImGui::GetIO().DeltaTime = 0.01f;
        ImGui::NewFrame();
        update_frame(*app, f);
        ImGui::Render();
        if (app->queue_position && (positions.empty() || positions.back() != *app->queue_position)) {
            positions.push_back(*app->queue_position);
            sides.push_back(app->current_on_deck_b);
            status_at_move.push_back(app->status_message);
        }
        if (statuses.empty() || statuses.back() != app->status_message) statuses.push_back(app->status_message);
        if (!app->playing) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    app.reset();
    ImGui::DestroyContext(gui);

    ASSERT_TRUE(ended) << "still playing after 40 s";
    EXPECT_EQ(positions, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(sides, (std::vector<bool>{false, true, false}));
    // Both moves came from the engine's own switch, not from a restart after a natural end.
    ASSERT_EQ(status_at_move.size(), 3u);
    EXPECT_EQ(status_at_move[1], "AUTOMIX：次のデッキへ切り替えました");
    EXPECT_EQ(status_at_move[2], "AUTOMIX：次のデッキへ切り替えました");
    for (const char* restart : {"読み込み中：track1", "読み込み中：track2"})
        EXPECT_EQ(std::find(statuses.begin(), statuses.end(), restart), statuses.end()) << restart;
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "読み込み中：track0");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "再生：track0"), statuses.end());
    EXPECT_EQ(statuses.back(), "QUEUEの最終曲の再生が終了しました。");
    // The engine really played: the disk driver wrote the mix.
    EXPECT_GT(std::filesystem::file_size(dir / "output.raw"), 44100u * 2 * 4 * 5);
}

}  // namespace
}  // namespace qv::testing
