// Pictures of the window in a real SDL2 + OpenGL window (run under xvfb-run): the standard
// layout during a show, the compact layout, the stream settings window with a message, the
// layout menu opened, and the longest stream state in both layouts with its hover text. Each is
// taken once what it shows is on the screen and written to $QV_TEST_TMP/pictures/ for a person
// to look at.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/shell/program_entry.h"
#include "app/state/app_state.h"
#include "app/stream_window/stream_settings_actions.h"
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"
#include "app/ui/fonts.h"
#include "platform/modules.h"
#include "stream/source_protocol.h"
#include "stream/stream_connection.h"
#include "stream/stream_control.h"
#include "stream/stream_settings_file.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

fs::path pictures_dir() {
    const char* base = std::getenv("QV_TEST_TMP");
    fs::path dir = fs::path(base ? base : "/tmp") / "pictures";
    fs::create_directories(dir);
    return dir;
}

// What a picture shows, judged on the frame just built.
using Ready = std::function<bool(const AppState&, const ShellFrame&)>;

// The application object with a fake engine, shown in the real window; `prepare` sets the
// state on the first frame, `each_frame` runs before every update, and the first settled frame
// for which `ready` holds is taken as the picture.
class Stage : public ShellApp {
public:
    Stage(std::unique_ptr<AppState> app, Receiver<EngineCommand> commands, std::function<void(AppState&, ShellFrame&)> prepare,
          std::function<void(AppState&)> each_frame, Ready ready, std::optional<Screenshot>& shot)
        : app_(std::move(app)), commands_(std::move(commands)), prepare_(std::move(prepare)),
          each_frame_(std::move(each_frame)), ready_(std::move(ready)), picture_(shot) {}

    void update(ShellFrame& frame) override {
        if (first_ && prepare_) prepare_(*app_, frame);
        first_ = false;
        if (each_frame_) each_frame_(*app_);
        update_frame(*app_, frame);
        while (commands_.try_recv()) {
        }
        picture_.frame(frame, ready_(*app_, frame));
    }
    void on_exit() override {}

private:
    std::unique_ptr<AppState> app_;
    Receiver<EngineCommand> commands_;
    std::function<void(AppState&, ShellFrame&)> prepare_;
    std::function<void(AppState&)> each_frame_;
    Ready ready_;
    PictureWhenReady picture_;
    bool first_ = true;
};

// The top-level window whose name holds `part`, when it was drawn in this frame.
const ImGuiWindow* drawn_window(std::string_view part) {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow) && std::string_view(w->Name).find(part) != std::string_view::npos)
            return w;
    return nullptr;
}

// Every visible panel of the layout has its window on the screen, in a window of this size.
bool panels_drawn(const AppState& app, const ShellFrame& frame, float width, float height) {
    if (!window_has_size(frame, width, height)) return false;
    for (const PanelPref& p : app.layout.panels)
        if (p.visible && !drawn_window("###panel/" + p.key + "/")) return false;
    return true;
}

class ShowPictures : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
        dir_ = fresh_test_dir();
    }

    // Runs the window until its picture is taken and writes it as `name`.png.
    Screenshot take(const std::string& name, std::function<void(AppState&, ShellFrame&)> prepare, Ready ready,
                    std::function<void(AppState&)> each_frame = {}, TestHookSettings hooks = {}) {
        std::optional<Screenshot> shot;
        auto result = run_gui_shell(kWindowTitle, window_options(false, {960.0f, 840.0f}), [&](const CreationContext& ctx) {
            std::optional<Receiver<EngineCommand>> commands;
            AppPlatform p = TestPlatform(dir_)
                                .engine_ends(commands, events_)
                                .textures(ctx.upload_texture)
                                .installed_fonts()
                                .input_devices({"USB Audio Device", "内蔵マイク"});
            auto app = create_app_state(std::move(p), hooks);
            return std::make_unique<Stage>(std::move(app), std::move(*commands), std::move(prepare),
                                           std::move(each_frame), std::move(ready), shot);
        });
        EXPECT_TRUE(result) << (result ? "" : result.error());
        if (!shot) {
            ADD_FAILURE() << "no picture: what it shows was not drawn within 30 s";
            return {};
        }
        const fs::path path = pictures_dir() / (name + ".png");
        stbi_write_png(path.c_str(), shot->width, shot->height, 4, shot->rgba.data(), shot->width * 4);
        return *shot;
    }

    static int count(const Screenshot& s, std::array<int, 3> rgb) {
        int n = 0;
        for (std::size_t i = 0; i + 3 < s.rgba.size(); i += 4)
            if (s.rgba[i] == rgb[0] && s.rgba[i + 1] == rgb[1] && s.rgba[i + 2] == rgb[2]) ++n;
        return n;
    }

    fs::path dir_;
    std::optional<Sender<EngineEvent>> events_;
};

// A show in progress: the first QUEUE entry plays on DECK A, the second is prepared on DECK B,
// the stream is live and the microphone is open.
void show_in_progress(AppState& app, ShellFrame&) {
    const char* titles[] = {"夜明けのワルツ", "Midnight Rumba", "銀河のタンゴ"};
    const char* artists[] = {"東京ボールルーム楽団", "The Floor Kings", "ミラノ・ストリングス"};
    const float bpms[] = {87.0f, 104.0f, 126.0f};
    for (int i = 0; i < 3; ++i) {
        Track t;
        t.path = "/music/show/track" + std::to_string(i + 1) + ".mp3";
        t.title = titles[i];
        t.artist = artists[i];
        t.bpm = bpms[i];
        t.duration = TimeSpan{static_cast<std::uint64_t>(180 + 25 * i), 0};
        for (int k = 0; k < 640; ++k)
            t.waveform.push_back(0.25f + 0.6f * std::fabs(std::sin(k * 0.045f + i)) * (0.6f + 0.4f * std::sin(k * 0.31f)));
        app.library.push_back(t);
        app.queue.push_back(t.path);
    }
    app.queue_position = 0;
    app.queue_selection = 0;
    app.playing = true;
    app.play_generation = 3;
    app.position = TimeSpan{74, 0};
    app.current_peaks[0] = 0.42f;
    app.current_peaks[1] = 0.38f;
    app.output_peaks[0] = 0.55f;
    app.output_peaks[1] = 0.47f;
    app.mic_on = true;
    app.mic_level = 0.12f;
    // A live connection (its thread is not started): STREAM MASTER offers DISCONNECT, as it does
    // while streaming.
    app.stream_connection.emplace(std::move(make_stream_parts(app.stream_settings).connection));
    app.connected = true;
    app.stream_status = "接続済み / MP3配信中";
    app.status_message = "再生：夜明けのワルツ";
}

TEST_F(ShowPictures, StandardLayoutDuringAShow) {
    const Screenshot shot = take("show-standard", show_in_progress, [](const AppState& app, const ShellFrame& frame) {
        return panels_drawn(app, frame, 960, 840) && app.layout.panels.size() == 6;
    });
    EXPECT_EQ(shot.width, 960);
    EXPECT_EQ(shot.height, 840);
    // Text is smoothed into the background: count strongly green pixels rather than one colour.
    int green = 0;
    for (std::size_t i = 0; i + 3 < shot.rgba.size(); i += 4)
        if (shot.rgba[i + 1] > 180 && shot.rgba[i] * 10 < shot.rgba[i + 1] * 7 && shot.rgba[i + 2] * 10 < shot.rgba[i + 1] * 7)
            ++green;
    EXPECT_GT(green, 20) << "the live stream state in green";
}

TEST_F(ShowPictures, CompactLayout) {
    TestHookSettings hooks;
    hooks.compact = true;
    // The compact layout asks the window for its size, which the display gives some frames later.
    const Screenshot shot = take(
        "show-compact", show_in_progress,
        [](const AppState& app, const ShellFrame& frame) { return panels_drawn(app, frame, 520, 640); }, {}, hooks);
    EXPECT_EQ(shot.width, 520);
    EXPECT_EQ(shot.height, 640);
}

TEST_F(ShowPictures, StreamSettingsWindowWithAMessage) {
    const Screenshot shot = take("stream-settings", [this](AppState& app, ShellFrame&) {
        app.stream_settings.server = "radio.example.org";
        app.stream_settings.password = "secret";
        app.stream_settings.station_name = "夜のダンスホール";
        app.stream_settings.genre = "Ballroom";
        open_stream_settings_window(app);
        // A folder where the settings file goes: SAVE reports the system's error.
        fs::create_directories(dir_ / "stream-settings.json" / "x");
        auto fields = stream_settings_window_fields(app, app, app.platform);
        save_clicked(fields);
    }, [](const AppState& app, const ShellFrame& frame) {
        // The window has grown to its message line: nothing of it lies below its bottom edge.
        const ImGuiWindow* w = drawn_window("STREAM SERVER SETTINGS");
        return panels_drawn(app, frame, 960, 840) && w && !app.settings_message.empty() && w->ScrollMax.y == 0.0f &&
               w->ContentSize.y > 0.0f && w->SizeFull.y >= w->ContentSize.y;
    });
    EXPECT_GT(shot.width, 0);
}

TEST_F(ShowPictures, LayoutMenuOpen) {
    const Screenshot shot = take(
        "layout-menu", show_in_progress,
        [](const AppState& app, const ShellFrame& frame) {
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            return panels_drawn(app, frame, 960, 840) && !g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window &&
                   g.OpenPopupStack.back().Window->Active;
        },
        [](AppState& app) {
            if (app.frame_count < 2) return;
            if (ImGuiWindow* bar = ImGui::FindWindowByName("##top_bar"))
                if (!ImGui::IsPopupOpen(bar->GetID("##layout_menu"), ImGuiPopupFlags_AnyPopupLevel))
                    ImGui::OpenPopupEx(bar->GetID("##layout_menu"));
        });
    EXPECT_GT(shot.width, 0);
}

// The longest stream state the program gives: a SHOUTcast login (the longer refusal) refused
// with a Japanese reply (the widest characters) cut at its limit, and an empty password because
// the credential store's module could not be loaded (installed by scripts/run on a system that
// lacks libsecret), whose reason is the longest the store gives.
std::string longest_stream_state() {
    const std::string reply =
        "パスワードが正しくありません。配信用パスワードは管理画面の「配信設定」→「エンコーダー接続」に表示されています。"
        "パスワードを変更した場合は、エンコーダー側の設定も新しいパスワードに合わせてから再度接続してください。\r\n";
    StreamSettings settings;
    settings.server_type = "SHOUTcast 1";
    settings.password.clear();
    const std::string reason = platform::keyring_module_failure(
        "/home/operator/.local/share/quorvane/libqv_keyring.so: libsecret-1.so.0: cannot open shared object file: "
        "No such file or directory");
    return explain_refused_login(std::string(kShoutcastRefused) + reply_for_display(reply), settings, reason);
}

// The show goes on, but the stream was refused at CONNECT.
void show_with_refused_stream(AppState& app, ShellFrame& frame) {
    show_in_progress(app, frame);
    app.stream_connection.reset();
    app.connected = false;
    app.stream_status = longest_stream_state();
}

// Puts the pointer on the real window, near the right end of the top bar, where the stream
// state ends.
void point_at_stream_state(AppState& app) {
    if (app.frame_count < 3) return;
    const ImGuiWindow* bar = ImGui::FindWindowByName("##top_bar");
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (!bar || !window) return;
    const int x = static_cast<int>(bar->Pos.x + bar->Size.x) - 40;
    const int y = static_cast<int>(bar->Pos.y + bar->Size.y * 0.5f);
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    if (mx != x || my != y) SDL_WarpMouseInWindow(window, x, y);
}

bool tooltip_shown() {
    const ImGuiWindow* w = drawn_window("##Tooltip");
    return w && !w->Hidden;
}

// The top bar's contents take one row of buttons, not two.
bool top_bar_one_row() {
    const ImGuiWindow* bar = ImGui::FindWindowByName("##top_bar");
    return bar && bar->ContentSize.y > 0.0f && bar->ContentSize.y < 2.0f * ImGui::GetFrameHeight();
}

TEST_F(ShowPictures, LongestStreamStateStandard) {
    bool one_row = false;
    const Screenshot shot = take("stream-state-standard", show_with_refused_stream,
                                 [&](const AppState& app, const ShellFrame& frame) {
                                     one_row = top_bar_one_row();
                                     return panels_drawn(app, frame, 960, 840);
                                 });
    EXPECT_EQ(shot.width, 960);
    EXPECT_TRUE(one_row);
}

TEST_F(ShowPictures, LongestStreamStateCompact) {
    TestHookSettings hooks;
    hooks.compact = true;
    bool one_row = false;
    const Screenshot shot = take(
        "stream-state-compact", show_with_refused_stream,
        [&](const AppState& app, const ShellFrame& frame) {
            one_row = top_bar_one_row();
            return panels_drawn(app, frame, 520, 640);
        },
        {}, hooks);
    EXPECT_EQ(shot.width, 520);
    EXPECT_TRUE(one_row);
}

TEST_F(ShowPictures, LongestStreamStateWholeOnHover) {
    const Screenshot shot = take(
        "stream-state-hover", show_with_refused_stream,
        [](const AppState& app, const ShellFrame& frame) { return panels_drawn(app, frame, 960, 840) && tooltip_shown(); },
        point_at_stream_state);
    EXPECT_EQ(shot.width, 960);
}

TEST_F(ShowPictures, LongestStreamStateWholeOnHoverCompact) {
    TestHookSettings hooks;
    hooks.compact = true;
    const Screenshot shot = take(
        "stream-state-hover-compact", show_with_refused_stream,
        [](const AppState& app, const ShellFrame& frame) { return panels_drawn(app, frame, 520, 640) && tooltip_shown(); },
        point_at_stream_state, hooks);
    EXPECT_EQ(shot.width, 520);
}

}  // namespace
}  // namespace qv::testing
