#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>

#include "app/decks/start.h"
#include "app/layout_ui/layout_actions.h"
#include "app/shell/frame_update.h"
#include "app/support/app_fixture.h"
#include "app/ui/fonts.h"
#include "platform/modules.h"

namespace qv::testing {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

class FrameUpdate : public AppFixture {
protected:
    // Three tracks in the library and the QUEUE, the first one started and loaded.
    void start_three() {
        queue_three();
        start_and_load();
    }
};

TEST_F(FrameUpdate, RepaintCadence) {
    frame();  // writes the mix preferences back: a layout save waits
    EXPECT_EQ(frame().repaint_after(), milliseconds(850));
    advance(900ms);
    frame();
    auto f = frame();
    EXPECT_EQ(f.repaint_after(), milliseconds(1000));
    app_->mic_on = true;
    EXPECT_EQ(frame().repaint_after(), milliseconds(30));
    app_->mic_on = false;
    app_->layout_changed_at = now_;
    EXPECT_EQ(frame().repaint_after(), milliseconds(850));
    start_three();
    EXPECT_EQ(frame().repaint_after(), milliseconds(30));
}

TEST_F(FrameUpdate, LayoutIsSavedAfterEightHundredMillisecondsOfQuiet) {
    const auto file = dir_ / "layout-settings.json";
    frame();  // the first frame writes the mix preferences back when they differ
    std::filesystem::remove(file);
    app_->layout_changed_at.reset();
    // A window dragged continuously keeps postponing the save.
    for (int i = 0; i < 5; ++i) {
        frame(InnerSize{1000.0f + static_cast<float>(i), 800});
        advance(500ms);
    }
    frame(InnerSize{1004, 800});
    EXPECT_FALSE(std::filesystem::exists(file));
    advance(300ms);  // exactly 0.8 s is not yet more than 0.8 s
    frame(InnerSize{1004, 800});
    EXPECT_FALSE(std::filesystem::exists(file));
    advance(1ms);
    frame(InnerSize{1004, 800});
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(app_->layout_changed_at);
    EXPECT_EQ(app_->layout.window_size, (std::array<float, 2>{1004, 800}));
    // Below the minimum size nothing is recorded.
    frame(InnerSize{400, 300});
    EXPECT_FALSE(app_->layout_changed_at);
    EXPECT_EQ(app_->layout.window_size, (std::array<float, 2>{1004, 800}));
}

TEST_F(FrameUpdate, LibraryIsSavedOnceASecondWhenItChanged) {
    const auto file = dir_ / "music-library.json";
    app_->library.push_back(make_track("/music/a.mp3"));
    app_->queue.push_back("/music/a.mp3");
    frame();
    advance(999ms);
    frame();
    EXPECT_FALSE(std::filesystem::exists(file));  // not looked at within the second
    advance(1ms);
    frame();
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    advance(1s);
    frame();
    EXPECT_FALSE(std::filesystem::exists(file));  // unchanged since the last write
    app_->queue.push_back("/music/a.mp3");
    advance(1s);
    frame();
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    app_->library_revision += 1;  // a beat-analysis result
    advance(1s);
    frame();
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(FrameUpdate, ExitHookSavesBothFiles) {
    app_->queue.push_back("/music/x.mp3");
    frame();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "layout-settings.json"));
    save_on_exit(*app_);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "layout-settings.json"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "music-library.json"));
    // Forced: written again even though nothing changed.
    std::filesystem::remove(dir_ / "music-library.json");
    save_on_exit(*app_);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "music-library.json"));
}

TEST_F(FrameUpdate, AStreamEndingInThisFrameStillGetsTheLiveRepaint) {
    // The live repaint looks at the connection as the engine events left it, before the
    // stream status of the same frame can end the stream.
    frame();
    advance(900ms);
    frame();
    auto [chunk_tx, chunk_rx] = bounded_channel<AudioChunk>(32);
    auto [status_tx, status_rx] = channel<StreamStatus>();
    status_tx.send(StreamStatus::error("サーバーとの接続が切れました"));
    app_->stream_connection.emplace(std::move(chunk_tx), status_tx, std::move(status_rx),
                                    std::make_shared<std::atomic<bool>>(false),
                                    std::make_shared<std::atomic<bool>>(true));
    auto f = frame();
    EXPECT_FALSE(app_->stream_connection);
    EXPECT_EQ(app_->stream_status, "サーバーとの接続が切れました");
    EXPECT_EQ(f.repaint_after(), milliseconds(30));
    EXPECT_EQ(frame().repaint_after(), milliseconds(1000));
}

TEST_F(FrameUpdate, AnUnreadableLibraryFileIsNeverReplacedByEmptyLists) {
    const auto file = dir_ / "music-library.json";
    const std::string kept = R"({"tracks": [{"path": "/music/kept.mp3"}], "tracks": []})";
    std::ofstream(file) << kept;
    const auto text = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    create_app();
    frame();
    advance(2s);
    frame();
    save_on_exit(*app_);
    EXPECT_EQ(text(file), kept);
    // Once the lists do change, the unreadable file is kept aside before it is replaced.
    app_->library.push_back(make_track("/music/new.mp3"));
    advance(1s);
    frame();
    EXPECT_EQ(text(unreadable_library_backup_path(file.string())), kept);
    EXPECT_NE(text(file).find("/music/new.mp3"), std::string::npos);
}

// Two lifetimes of the program that each add a track to a library file they could read: each
// run restores what the one before wrote, and no backup is taken of a readable file.
TEST_F(FrameUpdate, AReadableLibraryIsCarriedFromRunToRunWithoutABackup) {
    const auto file = dir_ / "music-library.json";
    const auto backup = unreadable_library_backup_path(file.string());
    std::ofstream(file) << R"({"tracks": [{"path": "/music/operator.mp3"}], "queue": []})";
    const auto text = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* added : {"/music/first-run.mp3", "/music/second-run.mp3"}) {
        create_app();
        app_->library.push_back(make_track(added));
        frame();
        advance(2s);
        frame();
        save_on_exit(*app_);
        EXPECT_NE(text(file).find("/music/operator.mp3"), std::string::npos) << added;
        EXPECT_NE(text(file).find(added), std::string::npos) << added;
        EXPECT_FALSE(std::filesystem::exists(backup)) << "after the run that added " << added;
    }
    EXPECT_NE(text(file).find("/music/first-run.mp3"), std::string::npos);
}

// Texts that bring characters the font atlas lacks ask for a rebuild once, between frames.
TEST_F(FrameUpdate, NewCharactersOfTheTextsAskForAFontRebuild) {
    EXPECT_FALSE(frame().font_rebuild());
    struct Case {
        const char* name;
        std::function<void(AppState&)> change;
        char32_t brought;
    } cases[] = {
        {"a title in the library", [](AppState& a) { a.library.push_back(make_track("/m/a.mp3", {}, "檸檬")); }, U'檸'},
        {"an artist", [](AppState& a) {
             Track t = make_track("/m/b.mp3");
             t.artist = "Ωμέγα";
             a.library.push_back(t);
         }, U'Ω'},
        {"a track replacing another in one frame", [](AppState& a) {
             a.library.erase(a.library.begin());
             a.library.push_back(make_track("/m/c.mp3", {}, "ไทย"));
         }, U'ไ'},
        {"a file name in the QUEUE only", [](AppState& a) { a.queue.push_back("/m/薔薇.mp3"); }, U'薔'},
        {"a status text", [](AppState& a) { a.status_message = "再生：Жизнь"; }, U'Ж'},
        {"a device name", [](AppState& a) { a.input_devices.push_back("마이크"); }, U'마'},
        {"an import error line", [](AppState& a) { a.import_errors.push_back("/m/x.mp3: Ошибка"); }, U'О'},
        {"a station name", [](AppState& a) { a.stream_settings_edit.station_name = "€ radio"; }, U'€'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(app_->glyphs->covers(c.brought));
        c.change(*app_);
        EXPECT_TRUE(frame().font_rebuild());  // the fixture runs it, as the shell does
        EXPECT_TRUE(app_->glyphs->covers(c.brought));
        EXPECT_FALSE(frame().font_rebuild());
    }
}

TEST_F(FrameUpdate, ADialogThatCannotBeShownSaysWhyInTheStatusLine) {
    const std::string before = app_->status_message;
    choose_analysis_cache_folder(app_->layout_state(), app_->analysis(), app_->platform);  // cancelled: nothing to say
    frame();
    EXPECT_EQ(app_->status_message, before);

    dialogs_->failure = "ファイル選択ダイアログを読み込めません（libqv_dialogs.so: cannot open shared object file）";
    choose_analysis_cache_folder(app_->layout_state(), app_->analysis(), app_->platform);
    frame();
    EXPECT_EQ(app_->status_message, *dialogs_->failure);
    EXPECT_FALSE(app_->layout.analysis_cache_dir);
    // Said once per dialog asked for: a later status is not overwritten by the old failure.
    app_->status_message = "later";
    frame();
    EXPECT_EQ(app_->status_message, "later");
}

// The dialogs module as the program loads it, run out of memory the first time it makes its
// dialogs; the dialogs it makes afterwards are cancelled.
int dialog_makes = 0;
int dialog_shows = 0;
class CancelledDialogs : public platform::FileDialogs {
public:
    std::vector<std::string> open_files(const platform::FileFilter&) override {
        ++dialog_shows;
        return {};
    }
    std::optional<std::string> choose_folder(const std::optional<std::string>&) override { return std::nullopt; }
    std::optional<std::string> save_file(std::span<const platform::FileFilter>, const std::string&) override {
        return std::nullopt;
    }
};
std::unique_ptr<platform::FileDialogs> make_after_one_failure() {
    if (++dialog_makes == 1) throw std::bad_alloc();
    return std::make_unique<CancelledDialogs>();
}
const platform::DialogsModule kFlakyDialogs{&make_after_one_failure};

TEST_F(FrameUpdate, ADialogModuleThatThrowsSaysWhyInTheStatusLineAndTheProgramGoesOn) {
    dialog_makes = dialog_shows = 0;
    file_dialogs_ = platform::make_module_file_dialogs(
        []() -> std::expected<const platform::DialogsModule*, std::string> { return &kFlakyDialogs; });
    create_app();
    app_->file_ask = FileAsk::AddFiles;  // what "曲を追加" records
    frame();
    EXPECT_EQ(app_->status_message, "ファイル選択ダイアログを読み込めません（std::bad_alloc）");
    EXPECT_TRUE(app_->import_jobs.empty());

    // The next ask tries the module again and shows the dialog.
    app_->status_message = "later";
    app_->file_ask = FileAsk::AddFiles;
    frame();
    EXPECT_EQ(dialog_makes, 2);
    EXPECT_EQ(dialog_shows, 1);
    EXPECT_EQ(app_->status_message, "later");
}

TEST_F(FrameUpdate, FrameCountStopsAtItsTop) {
    app_->frame_count = std::numeric_limits<std::uint32_t>::max() - 1;
    frame();
    frame();
    EXPECT_EQ(app_->frame_count, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace qv::testing
