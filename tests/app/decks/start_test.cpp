#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/decks/start.h"
#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

class QueuePlayback : public AppFixture {
protected:
    void library_of(int n) {
        app_->library.clear();
        for (int i = 0; i < n; ++i) app_->library.push_back(make_track("/m/t" + std::to_string(i) + ".mp3"));
    }
    std::vector<int> selected_rows() const {
        std::vector<int> rows;
        for (std::size_t i = 0; i < app_->library.size(); ++i)
            if (app_->selected_paths.contains(app_->library[i].path))
                rows.push_back(static_cast<int>(i));
        return rows;
    }
    // Plays QUEUE entry 0 and lets the engine answer.
    void play_and_load() {
        start_queue_playback(*app_, *app_, *app_, *app_, *app_);
        engine_.send(event::Loaded{app_->play_generation, TimeSpan{200, 0}});
        frame();
    }
};

TEST_F(QueuePlayback, SelectionClicks) {
    library_of(8);
    const Modifiers plain{}, shift{true, false, false}, ctrl{false, true, false}, both{true, true, false};
    struct Step {
        std::size_t row;
        Modifiers mods;
        std::vector<int> selected;
        std::optional<int> anchor;
        int cursor;
    };
    const Step steps[] = {
        {2, plain, {2}, 2, 2},
        {5, shift, {2, 3, 4, 5}, 2, 5},
        {3, ctrl, {2, 4, 5}, 3, 3},
        {6, shift, {3, 4, 5, 6}, 3, 6},
        {1, both, {1, 2, 3, 4, 5, 6}, 3, 1},
        {4, ctrl, {1, 2, 3, 5, 6}, 4, 4},
        {4, ctrl, {1, 2, 3, 4, 5, 6}, 4, 4},
        {7, plain, {7}, 7, 7},
        {99, plain, {7}, 7, 7},  // outside the library: nothing
        {5, Modifiers{false, false, true}, {5, 7}, 5, 5},  // the command key toggles like Ctrl
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << "row " << s.row);
        select_library_row(*app_, s.row, s.mods);
        EXPECT_EQ(selected_rows(), s.selected);
        ASSERT_TRUE(app_->selection_anchor);
        EXPECT_EQ(*app_->selection_anchor, app_->library[*s.anchor].path);
        EXPECT_EQ(app_->library_cursor, static_cast<std::size_t>(s.cursor));
    }
}

TEST_F(QueuePlayback, ShiftWithAnAnchorThatLeftTheLibraryStartsAtTheClickedRow) {
    library_of(6);
    select_library_row(*app_, 1, {});
    app_->library.erase(app_->library.begin() + 1);
    select_library_row(*app_, 3, {true, false, false});
    EXPECT_EQ(selected_rows(), (std::vector<int>{3}));
}

TEST_F(QueuePlayback, SelectionGoesToTheQueueInLibraryOrder) {
    library_of(6);
    add_selection_to_queue(*app_, *app_, *app_);  // nothing selected
    EXPECT_TRUE(app_->queue.empty());
    EXPECT_FALSE(app_->queue_position);
    select_library_row(*app_, 5, {});
    select_library_row(*app_, 2, {false, true, false});
    add_selection_to_queue(*app_, *app_, *app_);
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t2.mp3", "/m/t5.mp3"}));
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_EQ(app_->queue_selection, 1u);
    EXPECT_EQ(app_->status_message, "QUEUEへ2曲追加しました");
    app_->queue_position = 1;
    add_selection_to_queue(*app_, *app_, *app_);
    EXPECT_EQ(app_->queue.size(), 4u);
    EXPECT_EQ(app_->queue[3], "/m/t5.mp3");
    EXPECT_EQ(app_->queue_position, 1u);  // kept once set
    EXPECT_EQ(app_->queue_selection, 3u);
    EXPECT_EQ(app_->status_message, "QUEUEへ2曲追加しました");
}

TEST_F(QueuePlayback, StartSendsTheTrackWithItsTempoBeatMapAndCue) {
    app_->library.push_back(make_track("/m/a.mp3", 124.0f, "Alpha"));
    app_->library.push_back(make_track("/m/b.mp3"));
    app_->queue = {"/m/b.mp3", "/m/a.mp3", "/m/gone.mp3"};
    app_->monitor_volume = 0.5f;
    app_->cue = CuePoint{"/m/a.mp3", TimeSpan{12, 500}};
    app_->queue_selection = 1;
    app_->current_on_deck_b = true;
    app_->outgoing_view = OutgoingDeckView{"/m/b.mp3", {}, 0, 0, false};
    start_queue_playback(*app_, *app_, *app_, *app_, *app_);

    const PlayId id = app_->play_generation;
    EXPECT_GT(id, 0u);
    EXPECT_EQ(app_->queue_position, 1u);
    EXPECT_TRUE(app_->playing);
    EXPECT_TRUE(app_->loading);
    EXPECT_FALSE(app_->current_on_deck_b);
    EXPECT_FALSE(app_->outgoing_view);
    EXPECT_FALSE(app_->cue);
    EXPECT_EQ(app_->position, (TimeSpan{12, 500}));
    EXPECT_EQ(app_->status_message, "読み込み中：Alpha");
    const auto cmds = engine_.take_commands();
    EXPECT_EQ(command_names(cmds), (std::vector<std::string>{"SetMonitorVolume", "Load", "SetBeatMap", "Seek"}));
    EXPECT_FLOAT_EQ(commands_of<command::SetMonitorVolume>(cmds)[0].volume, 0.5f);
    const auto load = commands_of<command::Load>(cmds)[0];
    EXPECT_EQ(load.path, "/m/a.mp3");
    EXPECT_EQ(load.bpm, 124.0f);
    EXPECT_EQ(load.play_id, id);
    const auto map = commands_of<command::SetBeatMap>(cmds)[0];
    ASSERT_TRUE(map.beat_map);
    EXPECT_EQ(*map.beat_map, app_->library[0].beat_map);
    EXPECT_EQ(commands_of<command::Seek>(cmds)[0].position, (TimeSpan{12, 500}));

    // A QUEUE entry with no library track: no tempo, no beat map, the file name shows; a cue on
    // another path is dropped without a seek. A position past the end plays the last entry.
    app_->cue = CuePoint{"/m/a.mp3", TimeSpan{3, 0}};
    app_->monitor_on = false;
    app_->queue_position = 7;
    start_queue_playback(*app_, *app_, *app_, *app_, *app_);
    EXPECT_EQ(app_->queue_position, 2u);
    EXPECT_EQ(app_->queue_selection, 2u);
    EXPECT_GT(app_->play_generation, id);
    EXPECT_FALSE(app_->cue);
    EXPECT_EQ(app_->status_message, "読み込み中：gone");
    const auto again = engine_.take_commands();
    EXPECT_EQ(command_names(again), (std::vector<std::string>{"SetMonitorVolume", "Load", "SetBeatMap"}));
    EXPECT_FLOAT_EQ(commands_of<command::SetMonitorVolume>(again)[0].volume, 0.0f);
    EXPECT_FALSE(commands_of<command::Load>(again)[0].bpm);
    EXPECT_FALSE(commands_of<command::SetBeatMap>(again)[0].beat_map);
}

TEST_F(QueuePlayback, FileNamesThatAreNotUnicodeShowReplacementCharacters) {
    struct Case {
        const char* path;
        const char* shown;
    };
    const Case cases[] = {
        {"/m/caf\xE9 mix.mp3", "caf\uFFFD mix"},        // a Latin-1 byte
        {"/m/\xC0\xAF" "etc.mp3", "\uFFFD\uFFFD" "etc"},      // an overlong slash
        {"/m/a\xED\xA0\x80" "b.mp3", "a\uFFFD\uFFFD\uFFFDb"},  // an encoded surrogate
        {"/m/\xF5\x80\x80\x80.mp3", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"/m/\xE6\x9B\xB2.mp3", "\u66F2"},              // valid text is kept
    };
    for (const auto& c : cases) {
        app_->queue = {c.path};
        app_->queue_position.reset();
        start_queue_playback(*app_, *app_, *app_, *app_, *app_);
        EXPECT_EQ(app_->status_message, std::string("読み込み中：") + c.shown) << c.path;
    }
}

TEST_F(QueuePlayback, StartWithAnEmptyQueueOnlyReports) {
    start_queue_playback(*app_, *app_, *app_, *app_, *app_);
    EXPECT_EQ(app_->status_message, "QUEUEが空です。曲一覧から曲をQUEUEへ追加してください。");
    EXPECT_FALSE(app_->playing);
    EXPECT_EQ(app_->play_generation, 0u);
    EXPECT_TRUE(engine_.take_commands().empty());
}

TEST_F(QueuePlayback, DeckCardsShowTheQueueEntries) {
    library_of(3);
    app_->queue = {"/m/t0.mp3", "/m/t1.mp3", "/m/t2.mp3"};
    EXPECT_FALSE(deck_track_index(*app_, *app_, DeckSide::A));
    app_->queue_position = 1;
    EXPECT_EQ(deck_track_index(*app_, *app_, DeckSide::A), 1u);  // stopped: A plays, B is next
    EXPECT_EQ(deck_track_index(*app_, *app_, DeckSide::B), 2u);
    app_->playing = true;
    app_->current_on_deck_b = true;
    EXPECT_EQ(deck_track_index(*app_, *app_, DeckSide::B), 1u);
    EXPECT_EQ(deck_track_index(*app_, *app_, DeckSide::A), 2u);
    app_->queue_position = 2;
    EXPECT_FALSE(deck_track_index(*app_, *app_, DeckSide::A));  // past the end
    app_->outgoing_view = OutgoingDeckView{"/m/t0.mp3", {}, 0, 0, false};
    EXPECT_EQ(deck_track_index(*app_, *app_, DeckSide::A), 0u);  // the fading track keeps its card
}

TEST_F(QueuePlayback, MixSettingsGoOutEveryFrame) {
    app_->master_level = 0.6f;
    app_->mix_mode = MixMode::Ballroom;
    app_->tempo_match = true;
    frame();
    frame();
    const auto mix = commands_of<command::SetMixSettings>(engine_.take_commands());
    ASSERT_EQ(mix.size(), 2u);
    EXPECT_FLOAT_EQ(mix[1].master_gain, 0.6f);
    EXPECT_FALSE(mix[1].tempo_match);  // Ballroom never matches tempo
    EXPECT_TRUE(mix[1].reset_tempo);
    EXPECT_FLOAT_EQ(mix[1].fade, 8.0f);
    EXPECT_TRUE(mix[1].detect);
    app_->mix_mode = MixMode::Dance;
    frame();
    const auto dance = commands_of<command::SetMixSettings>(engine_.take_commands());
    EXPECT_TRUE(dance[0].tempo_match);
    EXPECT_FALSE(dance[0].reset_tempo);
}

TEST_F(QueuePlayback, MicAndMonitorOnlyOnChange) {
    auto count = [&](const char* name) {
        const auto names = command_names(engine_.take_commands());
        return std::count(names.begin(), names.end(), name);
    };
    frame();
    auto first = engine_.take_commands();
    EXPECT_EQ(commands_of<command::SetMic>(first).size(), 1u);  // nothing remembered at start
    ASSERT_EQ(commands_of<command::SetMonitorVolume>(first).size(), 1u);
    EXPECT_FLOAT_EQ(commands_of<command::SetMonitorVolume>(first)[0].volume, 0.7f);
    frame();
    EXPECT_EQ(count("SetMic") + count("SetMonitorVolume"), 0);

    app_->mic_on = true;
    frame();
    EXPECT_EQ(count("SetMic"), 1);
    frame();
    EXPECT_EQ(count("SetMic"), 0);
    app_->monitor_on = false;
    frame();
    const auto muted = commands_of<command::SetMonitorVolume>(engine_.take_commands());
    ASSERT_EQ(muted.size(), 1u);
    EXPECT_FLOAT_EQ(muted[0].volume, 0.0f);
    app_->monitor_volume = 0.3f;  // changing the volume while muted sends nothing
    frame();
    EXPECT_EQ(count("SetMonitorVolume"), 0);
}

TEST_F(QueuePlayback, MicGainSendsOncePerChangedFrame) {
    frame();
    engine_.take_commands();
    int sent = 0;
    for (float g : {0.5f, 0.55f, 0.55f, 0.6f}) {
        app_->mic_gain = g;
        frame();
        sent += static_cast<int>(commands_of<command::SetMic>(engine_.take_commands()).size());
    }
    EXPECT_EQ(sent, 3);
    // A gain that is not a number never equals the remembered one.
    app_->mic_gain = std::nanf("");
    frame();
    frame();
    EXPECT_EQ(commands_of<command::SetMic>(engine_.take_commands()).size(), 2u);
    app_->mic_gain = 0.6f;
    frame();
    engine_.take_commands();
    app_->mic_device = "USB Mic";
    frame();
    const auto dev = commands_of<command::SetMic>(engine_.take_commands());
    ASSERT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev[0].device, "USB Mic");
}

TEST_F(QueuePlayback, NextTrackIsPreparedExactlyWhenItsInputsChange) {
    app_->library.push_back(make_track("/m/a.mp3", 120.0f));
    app_->library.push_back(make_track("/m/b.mp3", 126.0f));
    app_->library.push_back(make_track("/m/c.mp3"));
    app_->queue = {"/m/a.mp3", "/m/b.mp3", "/m/b.mp3", "/m/c.mp3"};
    app_->queue_position = 0;
    start_queue_playback(*app_, *app_, *app_, *app_, *app_);
    frame();  // loading: nothing prepared yet
    auto cmds = engine_.take_commands();
    EXPECT_TRUE(commands_of<command::PrepareNext>(cmds).empty());
    engine_.send(event::Loaded{app_->play_generation, TimeSpan{200, 0}});
    frame();
    cmds = engine_.take_commands();
    EXPECT_EQ(command_names(cmds), (std::vector<std::string>{"SetBpm", "SetBeatMap", "PrepareNext"}));
    const PlayId gen = app_->play_generation;
    EXPECT_EQ(commands_of<command::SetBpm>(cmds)[0].bpm, 120.0f);
    EXPECT_EQ(commands_of<command::SetBpm>(cmds)[0].play_id, gen);
    EXPECT_EQ(*commands_of<command::SetBeatMap>(cmds)[0].beat_map, app_->library[0].beat_map);
    auto prep = commands_of<command::PrepareNext>(cmds)[0];
    EXPECT_EQ(prep.path, std::filesystem::path("/m/b.mp3"));
    EXPECT_EQ(prep.bpm, 126.0f);
    EXPECT_EQ(prep.current_id, gen);
    EXPECT_EQ(prep.next_id, gen + 1);
    EXPECT_EQ(*prep.beat_map, app_->library[1].beat_map);

    // Unchanged inputs: nothing more.
    frame();
    EXPECT_TRUE(commands_of<command::PrepareNext>(engine_.take_commands()).empty());

    struct Change {
        const char* name;
        std::function<void()> apply;
        bool resend;
    };
    const Change changes[] = {
        {"master level is not an input", [&] { app_->master_level = 0.1f; }, false},
        {"tempo box alone in Dance", [&] { app_->tempo_match = true; }, true},
        {"Ballroom turns the tempo flag off", [&] { app_->mix_mode = MixMode::Ballroom; }, true},
        {"back to Dance with the box on", [&] { app_->mix_mode = MixMode::Dance; }, true},
        {"next track's tempo", [&] { app_->library[1].bpm = 127.0f; }, true},
        {"current track's tempo", [&] { app_->library[0].bpm = 121.0f; }, true},
        {"beat-analysis result", [&] { ++app_->library_revision; }, true},
        {"same path twice moves nothing", [&] { app_->queue.erase(app_->queue.begin() + 2); }, false},
        {"the next track leaves the library",
         [&] { app_->library.erase(app_->library.begin() + 1); }, true},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.apply();
        frame();
        const auto sent = commands_of<command::PrepareNext>(engine_.take_commands());
        EXPECT_EQ(sent.size(), c.resend ? 1u : 0u);
    }
    // A QUEUE entry with no library track is still prepared, without tempo or beat map.
    auto last = app_->prepared_next;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->path, "/m/b.mp3");
    EXPECT_FALSE(last->next_bpm);

    // Removing the entry after the playing one when it is the last: one clearing send, then quiet.
    app_->queue.resize(1);
    frame();
    cmds = engine_.take_commands();
    EXPECT_EQ(command_names(cmds), (std::vector<std::string>{"SetBpm", "SetBeatMap", "PrepareNext"}));
    EXPECT_FALSE(commands_of<command::PrepareNext>(cmds)[0].path);
    EXPECT_FALSE(app_->prepared_next);
    frame();
    EXPECT_TRUE(commands_of<command::PrepareNext>(engine_.take_commands()).empty());
}

TEST_F(QueuePlayback, FailedNextTrackIsNotOfferedAgain) {
    library_of(3);
    app_->queue = {"/m/t0.mp3", "/m/t1.mp3"};
    app_->queue_position = 0;
    play_and_load();
    engine_.take_commands();
    engine_.send(event::LoadFailed{"broken file", app_->play_generation + 1});
    frame();
    frame();
    EXPECT_EQ(app_->status_message, "broken file");
    EXPECT_TRUE(commands_of<command::PrepareNext>(engine_.take_commands()).empty());
}

TEST_F(QueuePlayback, IndicesStayInsideTheirLists) {
    // Whatever the edits and events, the cursor, position and selection name real entries.
    library_of(4);
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_LT(app_->library_cursor.value_or(0), std::max<std::size_t>(app_->library.size(), 1));
        EXPECT_LT(app_->queue_position.value_or(0), std::max<std::size_t>(app_->queue.size(), 1));
        EXPECT_LT(app_->queue_selection.value_or(0), std::max<std::size_t>(app_->queue.size(), 1));
    };
    select_library_row(*app_, 3, {});
    select_library_row(*app_, 9, {true, false, false});
    check("click outside the library");
    add_selection_to_queue(*app_, *app_, *app_);
    check("append");
    app_->queue_position = 5;
    app_->queue_selection = 5;
    start_queue_playback(*app_, *app_, *app_, *app_, *app_);
    check("start past the end");
    engine_.send(event::Loaded{app_->play_generation, std::nullopt});
    engine_.send(event::Switched{"/m/t1.mp3", std::nullopt, app_->play_generation + 1});
    frame();
    check("switch to a path that was not queued");
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t3.mp3", "/m/t1.mp3"}));
    engine_.send(event::Ended{app_->play_generation});
    frame();
    check("natural end of the last entry");
    EXPECT_FALSE(app_->playing);
    EXPECT_EQ(app_->queue_position, 1u);
}

}  // namespace
}  // namespace qv::testing
