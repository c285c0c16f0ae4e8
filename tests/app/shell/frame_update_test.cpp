#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <iterator>
#include <limits>

#include "app/decks/engine_events.h"
#include "app/decks/start.h"
#include "app/layout_ui/layout_actions.h"
#include "app/shell/frame_update.h"
#include "app/support/app_fixture.h"
#include "app/ui/fonts.h"

namespace qv::testing {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

class FrameUpdate : public AppFixture {
protected:
    // Three tracks in the library and the QUEUE, the first one started and loaded.
    void start_three() {
        for (const char* p : {"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"}) {
            app_->library.push_back(make_track(p, 120.0f));
            app_->queue.push_back(p);
        }
        app_->queue_position = 0;
        start_queue_playback(*app_, *app_, *app_, *app_, *app_);
        engine_.send(event::Loaded{app_->play_generation, TimeSpan{180, 0}});
        frame();
        engine_.take_commands();
    }
};

TEST_F(FrameUpdate, StartValuesOfAFirstStart) {
    EXPECT_EQ(app_->mix_mode, MixMode::Dance);
    EXPECT_FALSE(app_->tempo_match);
    EXPECT_TRUE(app_->auto_gain);
    EXPECT_TRUE(app_->monitor_on);
    EXPECT_FLOAT_EQ(app_->monitor_volume, 0.7f);
    EXPECT_FLOAT_EQ(app_->master_level, 0.8f);
    EXPECT_FALSE(app_->mic_on);
    EXPECT_FLOAT_EQ(app_->fade, 8.0f);
    EXPECT_FLOAT_EQ(app_->start_before_end, 8.0f);
    EXPECT_TRUE(app_->detect);
    EXPECT_EQ(app_->stream_status, "未接続");
    EXPECT_EQ(app_->status_message, "曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。");
    EXPECT_NE(app_->skin_texture, nullptr);
    // Nothing goes to the engine before the first frame.
    EXPECT_TRUE(engine_.take_commands().empty());
}

TEST_F(FrameUpdate, EventsUpdateThePlaybackView) {
    start_three();
    const PlayId gen = app_->play_generation;
    EXPECT_FALSE(app_->loading);
    EXPECT_EQ(app_->status_message, "再生：a");
    EXPECT_EQ(app_->library[0].duration, (TimeSpan{180, 0}));

    engine_.send(event::Progress{gen, 0.5f, 0.25f, TimeSpan{3, 0}});
    engine_.send(event::Rates{std::nullopt, gen, 1.02f});
    engine_.send(event::Meters{0.3f, 0.4f, 0.1f});
    engine_.send(event::NextTempo{0.98f});
    engine_.send(event::FadeProgress{0.4f});
    frame();
    EXPECT_EQ(app_->position, (TimeSpan{3, 0}));
    EXPECT_FLOAT_EQ(app_->current_peaks[0], 0.5f);
    EXPECT_FLOAT_EQ(app_->current_peaks[1], 0.25f);
    EXPECT_FLOAT_EQ(app_->current_rate, 1.02f);
    EXPECT_FLOAT_EQ(app_->output_peaks[1], 0.4f);
    EXPECT_FLOAT_EQ(app_->mic_level, 0.1f);
    EXPECT_FLOAT_EQ(app_->next_tempo, 0.98f);
    EXPECT_FLOAT_EQ(app_->fade_progress, 0.4f);

    engine_.send(event::Seeked{gen, TimeSpan{42, 0}});
    engine_.send(event::SeekFailed{"bad seek", gen});
    frame();
    EXPECT_EQ(app_->position, (TimeSpan{42, 0}));
    EXPECT_EQ(app_->status_message, "位置変更できません：bad seek");

    // The prepared next track's failure shows its text and changes nothing else.
    engine_.send(event::LoadFailed{"next broke", gen + 1});
    frame();
    EXPECT_EQ(app_->status_message, "next broke");
    EXPECT_TRUE(app_->playing);
    ASSERT_TRUE(app_->prepared_next);

    engine_.send(event::MicStarted{});
    frame();
    EXPECT_EQ(app_->status_message, "MC ON：マイクを配信音へミックスします");
    app_->mic_on = true;
    engine_.send(event::MicFailed{"no mic"});
    frame();
    EXPECT_FALSE(app_->mic_on);
    EXPECT_EQ(app_->status_message, "no mic");

    engine_.send(event::LoadFailed{"cannot open", gen});
    frame();
    EXPECT_FALSE(app_->playing);
    EXPECT_FALSE(app_->loading);
    EXPECT_EQ(app_->status_message, "再生できません：cannot open");

    // Meters while nothing plays and the microphone is off: no output level, microphone still shown.
    engine_.send(event::Meters{0.9f, 0.9f, 0.2f});
    frame();
    EXPECT_FLOAT_EQ(app_->output_peaks[0], 0.0f);
    EXPECT_FLOAT_EQ(app_->mic_level, 0.2f);
}

TEST_F(FrameUpdate, EventsOfOtherDecksAreIgnored) {
    start_three();
    const PlayId gen = app_->play_generation;
    const auto before_status = app_->status_message;
    engine_.send(event::Progress{gen - 1, 0.9f, 0.9f, TimeSpan{99, 0}});
    engine_.send(event::Progress{gen + 1, 0.9f, 0.9f, TimeSpan{99, 0}});
    engine_.send(event::Seeked{gen + 1, TimeSpan{77, 0}});
    engine_.send(event::SeekFailed{"old", gen - 1});
    engine_.send(event::Ended{gen + 1});
    engine_.send(event::LoadFailed{"older", gen + 2});
    engine_.send(event::Switched{"/music/c.mp3", std::nullopt, gen + 2});
    engine_.send(event::Rates{1.5f, gen + 1, 1.3f});
    frame();
    EXPECT_EQ(app_->position, TimeSpan{});
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_TRUE(app_->playing);
    EXPECT_EQ(app_->status_message, before_status);
    EXPECT_FLOAT_EQ(app_->current_rate, 1.0f);
    EXPECT_FLOAT_EQ(app_->outgoing_rate, 1.5f);  // taken whatever the id
}

TEST_F(FrameUpdate, ANewStartNeverReusesTheNextDecksId) {
    start_three();
    const PlayId old_gen = app_->play_generation;
    ASSERT_TRUE(app_->prepared_next);  // the next deck carries old_gen + 1
    app_->queue_position = 2;
    start_queue_playback(*app_, *app_, *app_, *app_, *app_);
    EXPECT_GT(app_->play_generation, old_gen + 1);
    auto loads = commands_of<command::Load>(engine_.take_commands());
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].play_id, app_->play_generation);
    // The replaced next deck's late failure and end are stale, not current.
    engine_.send(event::LoadFailed{"next track failed", old_gen + 1});
    engine_.send(event::Ended{old_gen + 1});
    frame();
    EXPECT_TRUE(app_->playing);
    EXPECT_TRUE(app_->loading);
    EXPECT_EQ(app_->queue_position, 2u);
    EXPECT_EQ(app_->status_message, "読み込み中：c");
}

TEST_F(FrameUpdate, NaturalEndAdvancesTheQueueAndStopsAfterTheLast) {
    start_three();
    engine_.send(event::Ended{app_->play_generation});
    frame();
    EXPECT_EQ(app_->queue_position, 1u);
    EXPECT_EQ(app_->queue_selection, 1u);
    EXPECT_TRUE(app_->current_on_deck_b);  // the next track shows on the other card
    EXPECT_TRUE(app_->loading);
    auto cmds = engine_.take_commands();
    auto loads = commands_of<command::Load>(cmds);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].path, "/music/b.mp3");
    EXPECT_EQ(loads[0].play_id, app_->play_generation);

    app_->queue_position = 2;
    engine_.send(event::Loaded{app_->play_generation, std::nullopt});
    engine_.send(event::Ended{app_->play_generation});
    frame();
    EXPECT_FALSE(app_->playing);
    EXPECT_EQ(app_->queue_position, 2u);
    EXPECT_EQ(app_->status_message, "QUEUEの最終曲の再生が終了しました。");
    const auto names = command_names(engine_.take_commands());
    EXPECT_EQ(std::count(names.begin(), names.end(), "Stop"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Load"), 0);
}

TEST_F(FrameUpdate, AutomaticSwitchMovesTheQueue) {
    struct Case {
        const char* name;
        std::vector<std::string> queue;
        std::optional<std::size_t> position;
        std::string switched_to;
        std::size_t new_position;
        std::size_t queue_length_after;
    };
    const Case cases[] = {
        {"next entry", {"/m/a", "/m/b", "/m/c"}, 0, "/m/b", 1, 3},
        {"first occurrence after the position", {"/m/b", "/m/a", "/m/x", "/m/b", "/m/b"}, 1, "/m/b", 3, 5},
        {"removed path goes right after", {"/m/a", "/m/c"}, 0, "/m/b", 1, 3},
        {"no position inserts at the front", {"/m/a"}, std::nullopt, "/m/b", 0, 2},
        {"position at the end", {"/m/a", "/m/b"}, 1, "/m/a", 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->queue = c.queue;
        app_->queue_position = c.position;
        app_->playing = true;
        app_->loading = false;
        app_->current_on_deck_b = false;
        app_->position = TimeSpan{50, 0};
        app_->current_peaks[0] = 0.7f;
        app_->next_tempo = 1.01f;
        app_->prepared_next = PreparedNext{c.switched_to, std::nullopt, std::nullopt, app_->play_generation, false, 0};
        const PlayId next = app_->play_generation + 1;
        engine_.send(event::Switched{c.switched_to, TimeSpan{200, 0}, next});
        drain_engine_events(*app_);
        EXPECT_EQ(app_->play_generation, next);
        EXPECT_EQ(app_->queue_position, c.new_position);
        EXPECT_EQ(app_->queue_selection, c.new_position);
        EXPECT_EQ(app_->queue.size(), c.queue_length_after);
        EXPECT_EQ(app_->queue[c.new_position], c.switched_to);
        EXPECT_TRUE(app_->current_on_deck_b);
        EXPECT_EQ(app_->position, TimeSpan{});
        EXPECT_FLOAT_EQ(app_->current_rate, 1.01f);
        EXPECT_FALSE(app_->prepared_next);
        EXPECT_EQ(app_->status_message, "AUTOMIX：次のデッキへ切り替えました");
        if (c.position && *c.position < c.queue.size()) {
            ASSERT_TRUE(app_->outgoing_view);
            EXPECT_EQ(app_->outgoing_view->path, c.queue[*c.position]);
            EXPECT_EQ(app_->outgoing_view->position, (TimeSpan{50, 0}));
            EXPECT_FALSE(app_->outgoing_view->on_deck_b);
        } else {
            EXPECT_FALSE(app_->outgoing_view);
        }
    }
}

TEST_F(FrameUpdate, OutgoingViewFollowsUntilTheFadeFinishes) {
    start_three();
    const PlayId next = app_->play_generation + 1;
    engine_.send(event::Switched{"/music/b.mp3", TimeSpan{90, 0}, next});
    engine_.send(event::OutgoingProgress{0.2f, 0.3f, TimeSpan{170, 0}});
    frame();
    ASSERT_TRUE(app_->outgoing_view);
    EXPECT_EQ(app_->outgoing_view->position, (TimeSpan{170, 0}));
    EXPECT_EQ(app_->library[1].duration, (TimeSpan{90, 0}));
    engine_.send(event::FadeFinished{});
    engine_.send(event::OutgoingProgress{0.2f, 0.3f, TimeSpan{171, 0}});
    frame();
    EXPECT_FALSE(app_->outgoing_view);
    EXPECT_FLOAT_EQ(app_->fade_progress, 0.0f);
}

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

TEST_F(FrameUpdate, LayoutFileSetsTheWorkingMixValues) {
    struct Case {
        const char* mix_json;
        float fade;
        float start_before_end;
    };
    const Case cases[] = {
        {R"({"auto_fade": true, "fade": 3.0, "start_before_end": 5.0, "detect": false, "drop_db": 6.0, "hold": 3.0, "tail": 90.0})",
         8.0f, 5.0f},
        {R"({"auto_fade": false, "fade": 3.0, "start_before_end": null, "detect": false, "drop_db": 6.0, "hold": 3.0, "tail": 90.0})",
         3.0f, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mix_json);
        LayoutPrefs prefs;
        auto text = layout_prefs_to_json(prefs);
        ASSERT_TRUE(text);
        // Replace the mix record of a default file.
        const auto at = text->find("\"mix\"");
        const auto end = text->find('}', at);
        std::string file = text->substr(0, at) + "\"mix\": " + c.mix_json + text->substr(end + 1);
        std::ofstream(dir_ / "layout-settings.json") << file;
        create_app();
        EXPECT_FLOAT_EQ(app_->fade, c.fade);
        EXPECT_FLOAT_EQ(app_->start_before_end, c.start_before_end);
        EXPECT_FALSE(app_->detect);
        // The first frame writes the working values back, and the file follows 0.8 s later.
        frame();
        EXPECT_FALSE(app_->layout.mix.auto_fade);
        EXPECT_EQ(app_->layout.mix.start_before_end, c.start_before_end);
        ASSERT_TRUE(app_->layout_changed_at);
        advance(801ms);
        frame();
        EXPECT_EQ(load_layout_prefs_from((dir_ / "layout-settings.json").string()).mix.fade, c.fade);
    }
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
    choose_analysis_cache_folder(*app_, *app_, app_->platform);  // cancelled: nothing to say
    frame();
    EXPECT_EQ(app_->status_message, before);

    dialogs_->failure = "ファイル選択ダイアログを読み込めません（libqv_dialogs.so: cannot open shared object file）";
    choose_analysis_cache_folder(*app_, *app_, app_->platform);
    frame();
    EXPECT_EQ(app_->status_message, *dialogs_->failure);
    EXPECT_FALSE(app_->layout.analysis_cache_dir);
    // Said once per dialog asked for: a later status is not overwritten by the old failure.
    app_->status_message = "later";
    frame();
    EXPECT_EQ(app_->status_message, "later");
}

TEST_F(FrameUpdate, FrameCountStopsAtItsTop) {
    app_->frame_count = std::numeric_limits<std::uint32_t>::max() - 1;
    frame();
    frame();
    EXPECT_EQ(app_->frame_count, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(FrameUpdate, ClosedEventChannelIsQuiet) {
    engine_.events.reset();
    frame();
    frame();
    EXPECT_EQ(app_->frame_count, 2u);
}

}  // namespace
}  // namespace qv::testing
