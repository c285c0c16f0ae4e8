// The whole show on the application object, clicked like an operator would: import a folder of
// three generated tracks, analyse their tempo, fill the QUEUE, save the stream settings, START,
// CONNECT to a real Icecast 2 on 127.0.0.1 and listen, follow the song titles through the two
// automatic switches, DISCONNECT, STOP, and start the application object again. The buttons are
// clicked in the panels; only the folder picker is a fake (it answers with the music folder) and
// the range selection is made by call (the driver presses no Shift). The engine is the real one
// on SDL's disk driver; the password goes to a real Secret Service keyring. Runs only inside
// private_keyring.sh (see whole_show.cmake).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string_view>
#include <thread>

#include "app/lists/selection.h"
#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/support/app_fixture.h"
#include "app/support/fake_file_dialogs.h"
#include "app/support/test_platform.h"
#include "app/support/ui_driver.h"
#include "app/ui/fonts.h"
#include "audio/engine.h"
#include "platform/credential_store.h"
#include "stream/support/icecast_server.h"

// SDL keeps a few small blocks of its audio device list across a second start of its audio
// subsystem (the restart below opens the output again); they are SDL's, not the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "show-night-pw";

struct Song {
    const char* file;
    const char* artist;
    const char* title;
    int bpm;
};
const Song kSongs[] = {
    {"01 opening.mp3", "テスト楽団", "夜明けのワルツ", 120},
    {"02 middle.mp3", "The Test Band", "Midnight Rumba", 100},
    {"03 closing.mp3", "テスト楽団", "銀河のタンゴ", 128},
};

// A short track with a clear beat (a decaying click on every beat over a soft tone) and its tags.
void make_song(const fs::path& dir, const Song& s, double seconds) {
    const double period = 60.0 / s.bpm;
    const std::string expr = "0.6*exp(-40*mod(t\\," + std::to_string(period) + "))*sin(2*PI*1000*t)+0.15*sin(2*PI*220*t)";
    const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i \"aevalsrc=" + expr + ":s=44100:d=" +
                            std::to_string(seconds) + "\" -ac 2 -b:a 192k -metadata artist='" + s.artist +
                            "' -metadata title='" + s.title + "' '" + (dir / s.file).string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WholeShow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QV_PRIVATE_KEYRING")) GTEST_SKIP() << "runs inside private_keyring.sh";
        if (!IcecastServer::installed()) GTEST_SKIP() << "icecast2 is not installed";
        if (test_font_paths().empty()) GTEST_SKIP() << "no Japanese font installed";
        root_ = fresh_test_dir();
        music_ = root_ / "music";
        program_ = root_ / "program";
        fs::create_directories(music_);
        fs::create_directories(program_);
        for (const Song& s : kSongs) make_song(music_, s, 14.0);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (root_ / "output.raw").c_str(), 1);
        gui_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().DisplaySize = ImVec2(960, 840);
    }
    void TearDown() override {
        app_.reset();
        // The engine thread ends by itself once the application object is gone and closes the
        // output device; the test waits for the device's thread to go, so nothing of it is left
        // behind when the process ends.
        const auto deadline = Clock::now() + 15s;
        while (audio_device_open() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        if (gui_) ImGui::DestroyContext(gui_);
    }

    // A thread may end between the listing and the read of its name; such a thread is not
    // the device's any more, so a failed read counts as "not this one".
    static bool audio_device_open() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
            char name[32] = {};
            if (FILE* f = std::fopen((e.path() / "comm").c_str(), "rb")) {
                const std::size_t n = std::fread(name, 1, sizeof name - 1, f);
                std::fclose(f);
                if (std::string_view(name, n).starts_with("SDLAudio")) return true;
            }
        }
        return false;
    }

    // The application object as the program builds it, with its files in `program_`.
    void start_program() {
        app_.reset();
        ImGui::GetIO().Fonts->Clear();
        auto dialogs = std::make_unique<FakeFileDialogs>();
        dialogs->path_answers.push_back(music_.string());
        app_ = create_app_state(TestPlatform(program_)
                                    .real_engine()
                                    .textures([](const std::string&, int, int, const std::uint8_t*) {
                                        return reinterpret_cast<TextureId>(std::uintptr_t{1});
                                    })
                                    .clock([] { return Clock::now(); })
                                    .credentials(platform::open_system_credential_store())
                                    .fonts(test_font_paths(), symbol_font_path(), monospace_font_path())
                                    .dialogs(std::move(dialogs)),
                                {});
        ui.steps(2);
    }

    void frame() {
        ShellFrame f;
        f.inner_size = InnerSize{960, 840};
        ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
        ImGui::NewFrame();
        update_frame(*app_, f);
        ImGui::Render();
    }

    // Frames (about 30 a second, as while playing) until `done` holds; false after `limit`.
    template <class Done>
    bool run_until(Done done, std::chrono::seconds limit = 60s) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(30ms);
            ui.step();
        }
        return true;
    }

    const Track* track_titled(const std::string& title) const {
        for (const Track& t : app_->library)
            if (t.title == title) return &t;
        return nullptr;
    }

    fs::path root_, music_, program_;
    ImGuiContext* gui_ = nullptr;
    std::unique_ptr<AppState> app_;
    UiDriver ui{[this] { frame(); }};
};

TEST_F(WholeShow, ImportAnalyseQueueStreamAndStartAgain) {
    IcecastServer server(kPassword);
    ASSERT_TRUE(server.running());
    start_program();

    // Import the folder; the waveforms follow in the background.
    ASSERT_TRUE(ui.click("フォルダー追加")) << ui.all_texts();
    ASSERT_TRUE(run_until([&] { return app_->library.size() == 3 && app_->import_jobs.empty() && !app_->analysis_rx; }))
        << app_->status_message;
    for (const Song& s : kSongs) {
        const Track* t = track_titled(s.title);
        ASSERT_NE(t, nullptr) << s.title;
        EXPECT_EQ(t->artist, s.artist);
        EXPECT_EQ(t->waveform.size(), 640u);
    }

    // The BPM / beat batch over the whole library.
    ASSERT_TRUE(ui.click("BPM／ビート一括解析")) << ui.all_texts();
    ASSERT_TRUE(run_until([&] { return !app_->analysis_rx && !app_->beat_batch_running; }));
    for (const Song& s : kSongs) {
        const Track* t = track_titled(s.title);
        ASSERT_TRUE(t->bpm) << s.title << ": " << app_->status_message;
        EXPECT_NEAR(*t->bpm, s.bpm, 2.0) << s.title;
        EXPECT_TRUE(t->beat_map);
    }

    // All three into the QUEUE in library order.
    select_library_row(*app_, 0, {});
    select_library_row(*app_, 2, {true, false, false});
    ui.step();
    ASSERT_TRUE(ui.click("QUEUEへ追加")) << ui.all_texts();
    ASSERT_EQ(app_->queue.size(), 3u);

    // The stream settings, saved through the window.
    ASSERT_TRUE(ui.click("⚙ STREAM SETTINGS"));
    app_->stream_settings_edit.server = "127.0.0.1";
    app_->stream_settings_edit.port = server.port();
    app_->stream_settings_edit.password = kPassword;
    app_->stream_settings_edit.station_name = "夜の試験放送";
    ui.steps(2);
    ASSERT_TRUE(ui.click("SAVE")) << ui.all_texts();
    ASSERT_EQ(app_->settings_message, "保存しました");
    EXPECT_EQ(read_all(program_ / "stream-settings.json").find(kPassword), std::string::npos);

    // A short crossfade a few seconds before each end, so the show fits the test.
    app_->fade = 2.0f;
    app_->start_before_end = 4.0f;
    app_->detect = false;
    ASSERT_TRUE(ui.click("▶ START")) << ui.all_texts();
    ASSERT_TRUE(run_until([&] { return app_->playing && !app_->loading; }, 10s)) << app_->status_message;
    ASSERT_TRUE(ui.click("CONNECT / 配信開始")) << ui.all_texts();
    ASSERT_TRUE(run_until([&] { return app_->connected; }, 15s)) << app_->stream_status;

    // A listener hears MP3 that decodes to sound.
    auto heard = std::async(std::launch::async, [&] { return listen_to(server.port(), "stream", 3.0); });
    ASSERT_TRUE(run_until([&] { return heard.wait_for(0s) == std::future_status::ready; }, 15s));
    const std::string bytes = heard.get();
    ASSERT_TRUE(find_mp3_format(bytes)) << bytes.size() << " bytes";
    const std::vector<float> samples = decode_mp3(bytes, 44100, root_.string());
    ASSERT_GT(samples.size(), 44100u);
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);

    // The mount's title follows the playing track, through each automatic switch.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string want = std::string(kSongs[i].artist) + " - " + kSongs[i].title;
        std::optional<std::string> title;
        EXPECT_TRUE(run_until(
            [&] {
                title = server.source_field("stream", "title");
                return title == want;
            },
            30s))
            << "want \"" << want << "\", the mount says \"" << title.value_or("(none)") << "\"";
        if (i < 2) {
            ASSERT_TRUE(run_until([&] { return app_->queue_position == i + 1; }, 30s)) << app_->status_message;
            EXPECT_EQ(app_->status_message, "AUTOMIX：次のデッキへ切り替えました");
        }
    }
    EXPECT_TRUE(app_->connected) << app_->stream_status;

    ASSERT_TRUE(ui.click("DISCONNECT / 配信終了")) << ui.all_texts();
    EXPECT_EQ(app_->stream_status, "未接続");
    ASSERT_TRUE(ui.click("■ STOP")) << ui.all_texts();
    EXPECT_FALSE(app_->playing);
    EXPECT_EQ(app_->status_message, "停止しました。STARTでQUEUEの選択位置から再生します。");
    ASSERT_TRUE(run_until([&] { return !server.source_field("stream", "listenurl"); }, 15s)) << "the source left the mount";

    // Close and start again: the library, the QUEUE and the settings are back.
    const std::vector<std::string> queue = app_->queue;
    const StreamSettings settings = app_->stream_settings;
    save_on_exit(*app_);
    start_program();
    ASSERT_EQ(app_->library.size(), 3u);
    EXPECT_EQ(app_->queue, queue);
    for (const Song& s : kSongs) {
        const Track* t = track_titled(s.title);
        ASSERT_NE(t, nullptr) << s.title;
        ASSERT_TRUE(t->bpm);
        EXPECT_NEAR(*t->bpm, s.bpm, 2.0);
    }
    // The stored password comes from the keyring's own thread a few frames after the start.
    EXPECT_TRUE(run_until([&] { return !app_->stream_settings.password.empty(); }, 15s));
    EXPECT_EQ(app_->stream_settings, settings);
    EXPECT_EQ(app_->stream_settings.password, kPassword);
    // The password lives only in the credential store: no file of the program holds it.
    auto stored = platform::open_system_credential_store()->load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value_or(""), kPassword);
    for (const auto& e : fs::recursive_directory_iterator(program_))
        if (e.is_regular_file()) {
            EXPECT_EQ(read_all(e.path()).find(kPassword), std::string::npos) << e.path();
        }
}

}  // namespace
}  // namespace qv::testing
