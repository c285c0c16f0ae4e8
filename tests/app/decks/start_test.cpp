/*
 * Checks how a start turns the QUEUE into engine commands and what the two deck cards show.
 * start_queue_playback picks an entry from the position or, without one, the selection, resets the
 * view of the previous play, and sends the commands under a new play id. Tests call it directly
 * and read app_ and the sent commands, so no frame is needed until engine events come in. The last
 * test mixes edits, starts and events to check that indices stay within their lists.
 */
#include <gtest/gtest.h>

#include "app/decks/start.h"
#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

using Start = AppFixture;

TEST_F(Start, StartSendsTheTrackWithItsTempoBeatMapAndCue) {
    app_->library.push_back(make_track("/m/a.mp3", 124.0f, "Alpha"));
    app_->library.push_back(make_track("/m/b.mp3"));
    // The QUEUE order differs from the library order, so using an index of one list in the other
    // would pick the wrong track.
    app_->queue = {"/m/b.mp3", "/m/a.mp3", "/m/gone.mp3"};
    app_->monitor_volume = 0.5f;
    app_->cue = CuePoint{"/m/a.mp3", TimeSpan{12, 500}};
    // No position is set yet, so the selection decides and entry 1 is played.
    app_->queue_selection = 1;
    // This and the outgoing view stand for leftovers of an earlier play; a start goes back to deck
    // A and drops the fading track.
    app_->current_on_deck_b = true;
    app_->outgoing_view = OutgoingDeckView{"/m/b.mp3", {}, 0, 0, false};
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());

    const PlayId id = app_->play_generation;
    EXPECT_GT(id, 0u);
    EXPECT_EQ(app_->queue_position, 1u);
    EXPECT_TRUE(app_->playing);
    EXPECT_TRUE(app_->loading);
    EXPECT_FALSE(app_->current_on_deck_b);
    EXPECT_FALSE(app_->outgoing_view);
    EXPECT_FALSE(app_->cue);
    // The cue shows as the position at once, before the engine has answered.
    EXPECT_EQ(app_->position, (TimeSpan{12, 500}));
    EXPECT_EQ(app_->status_message, "読み込み中：Alpha");
    const auto cmds = engine_.take_commands();
    // The order counts: Seek comes after Load so that it applies to the new track.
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
    // With the monitor off the volume sent is 0, although monitor_volume still holds 0.5.
    app_->monitor_on = false;
    // With three entries, 7 is brought down to 2. The position also wins over the selection, which
    // the first start left at 1.
    app_->queue_position = 7;
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
    EXPECT_EQ(app_->queue_position, 2u);
    EXPECT_EQ(app_->queue_selection, 2u);
    EXPECT_GT(app_->play_generation, id);
    EXPECT_FALSE(app_->cue);
    EXPECT_EQ(app_->status_message, "読み込み中：gone");
    const auto again = engine_.take_commands();
    EXPECT_EQ(command_names(again), (std::vector<std::string>{"SetMonitorVolume", "Load", "SetBeatMap"}));
    EXPECT_FLOAT_EQ(commands_of<command::SetMonitorVolume>(again)[0].volume, 0.0f);
    EXPECT_FALSE(commands_of<command::Load>(again)[0].bpm);
    // SetBeatMap goes out even without a map, so the engine is not left with the one from the
    // first start.
    EXPECT_FALSE(commands_of<command::SetBeatMap>(again)[0].beat_map);
}

TEST_F(Start, FileNamesThatAreNotUnicodeShowReplacementCharacters) {
    struct Case {
        const char* path;
        const char* shown;
    };
    // Each byte that is not part of valid UTF-8 gives one replacement character, so the three
    // surrogate bytes give three. Folder and extension are not shown. The literals are split after
    // \xAF and \x80 because a hex escape would otherwise take in the letter that follows as
    // another digit.
    const Case cases[] = {
        {"/m/caf\xE9 mix.mp3", "caf\uFFFD mix"},        // a Latin-1 byte
        {"/m/\xC0\xAF" "etc.mp3", "\uFFFD\uFFFD" "etc"},      // an overlong slash
        {"/m/a\xED\xA0\x80" "b.mp3", "a\uFFFD\uFFFD\uFFFDb"},  // an encoded surrogate
        {"/m/\xF5\x80\x80\x80.mp3", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"/m/\xE6\x9B\xB2.mp3", "\u66F2"},              // valid text is kept
    };
    for (const auto& c : cases) {
        app_->queue = {c.path};
        // Without a position left from the case before, each start chooses afresh from the single
        // entry.
        app_->queue_position.reset();
        start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
        EXPECT_EQ(app_->status_message, std::string("読み込み中：") + c.shown) << c.path;
    }
}

TEST_F(Start, StartWithAnEmptyQueueOnlyReports) {
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
    EXPECT_EQ(app_->status_message, "QUEUEが空です。曲一覧から曲をQUEUEへ追加してください。");
    EXPECT_FALSE(app_->playing);
    // No play id is used up when nothing starts.
    EXPECT_EQ(app_->play_generation, 0u);
    EXPECT_TRUE(engine_.take_commands().empty());
}

TEST_F(Start, DeckCardsShowTheQueueEntries) {
    library_of(3);
    app_->queue = {"/m/t0.mp3", "/m/t1.mp3", "/m/t2.mp3"};
    EXPECT_FALSE(deck_track_index(app_->lists(), app_->playback(), DeckSide::A));
    app_->queue_position = 1;
    EXPECT_EQ(deck_track_index(app_->lists(), app_->playback(), DeckSide::A), 1u);  // stopped: A plays, B is next
    EXPECT_EQ(deck_track_index(app_->lists(), app_->playback(), DeckSide::B), 2u);
    app_->playing = true;
    // Swapping the current deck swaps both cards: entry 1 moves to B and entry 2 to A.
    app_->current_on_deck_b = true;
    EXPECT_EQ(deck_track_index(app_->lists(), app_->playback(), DeckSide::B), 1u);
    EXPECT_EQ(deck_track_index(app_->lists(), app_->playback(), DeckSide::A), 2u);
    app_->queue_position = 2;
    EXPECT_FALSE(deck_track_index(app_->lists(), app_->playback(), DeckSide::A));  // past the end
    // The last field places the fading track on deck A, the card that would otherwise show the
    // next entry and is empty here.
    app_->outgoing_view = OutgoingDeckView{"/m/t0.mp3", {}, 0, 0, false};
    EXPECT_EQ(deck_track_index(app_->lists(), app_->playback(), DeckSide::A), 0u);  // the fading track keeps its card
}

TEST_F(Start, IndicesStayInsideTheirLists) {
    // Whatever the edits and events, the cursor, position and selection name real entries.
    library_of(4);
    // An absent index passes as 0, and an empty list counts as length 1, so 0 < 1 holds for both.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_LT(app_->library_cursor.value_or(0), std::max<std::size_t>(app_->library.size(), 1));
        EXPECT_LT(app_->queue_position.value_or(0), std::max<std::size_t>(app_->queue.size(), 1));
        EXPECT_LT(app_->queue_selection.value_or(0), std::max<std::size_t>(app_->queue.size(), 1));
    };
    select_library_row(*app_, 3, {});
    // Only rows 0 to 3 exist. The QUEUE later holds just t3 from the selection, so this click
    // added nothing to it.
    select_library_row(*app_, 9, {true, false, false});
    check("click outside the library");
    add_selection_to_queue(app_->lists(), app_->playback(), app_->status());
    check("append");
    // Both indices lie beyond the single entry, so the start has to bring them back to 0.
    app_->queue_position = 5;
    app_->queue_selection = 5;
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
    check("start past the end");
    engine_.send(event::Loaded{app_->play_generation, std::nullopt});
    // t1 is not queued, so it is inserted behind position 0 and becomes entry 1.
    engine_.send(event::Switched{"/m/t1.mp3", std::nullopt, app_->play_generation + 1});
    frame();
    check("switch to a path that was not queued");
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t3.mp3", "/m/t1.mp3"}));
    // The generation is read after the frame, when the switch has made the new deck current. Entry
    // 1 is the last, so the position stays on it.
    engine_.send(event::Ended{app_->play_generation});
    frame();
    check("natural end of the last entry");
    EXPECT_FALSE(app_->playing);
    EXPECT_EQ(app_->queue_position, 1u);
}

}  // namespace
}  // namespace qv::testing
