/*
 * Checks when the application tells the engine to prepare the following QUEUE entry, and with
 * which data. A started track counts as loaded once the fake engine answers with Loaded; from then
 * on each frame() compares the inputs with the last send and sends PrepareNext only on a
 * difference. take_commands() also empties the list, so a test has to take earlier commands before
 * the step it wants to measure.
 */
#include <gtest/gtest.h>

#include "app/decks/start.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

class NextDeck : public AppFixture {
protected:
    // Plays QUEUE entry 0 and lets the engine answer.
    void play_and_load() {
        start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
        // The id is read after the start, since the start assigns a new one and Loaded must match
        // it.
        engine_.send(event::Loaded{app_->play_generation, TimeSpan{200, 0}});
        frame();
    }
};

TEST_F(NextDeck, NextTrackIsPreparedExactlyWhenItsInputsChange) {
    app_->library.push_back(make_track("/m/a.mp3", 120.0f));
    app_->library.push_back(make_track("/m/b.mp3", 126.0f));
    app_->library.push_back(make_track("/m/c.mp3"));
    // b stands twice so that erasing index 2 later changes the QUEUE but not the next path.
    app_->queue = {"/m/a.mp3", "/m/b.mp3", "/m/b.mp3", "/m/c.mp3"};
    app_->queue_position = 0;
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
    frame();  // loading: nothing prepared yet
    auto cmds = engine_.take_commands();
    EXPECT_TRUE(commands_of<command::PrepareNext>(cmds).empty());
    engine_.send(event::Loaded{app_->play_generation, TimeSpan{200, 0}});
    frame();
    cmds = engine_.take_commands();
    // The current track's tempo and beat map go out with the next track's data, ahead of it.
    EXPECT_EQ(command_names(cmds), (std::vector<std::string>{"SetBpm", "SetBeatMap", "PrepareNext"}));
    const PlayId gen = app_->play_generation;
    EXPECT_EQ(commands_of<command::SetBpm>(cmds)[0].bpm, 120.0f);
    EXPECT_EQ(commands_of<command::SetBpm>(cmds)[0].play_id, gen);
    EXPECT_EQ(*commands_of<command::SetBeatMap>(cmds)[0].beat_map, app_->library[0].beat_map);
    auto prep = commands_of<command::PrepareNext>(cmds)[0];
    EXPECT_EQ(prep.path, std::filesystem::path("/m/b.mp3"));
    EXPECT_EQ(prep.bpm, 126.0f);
    EXPECT_EQ(prep.current_id, gen);
    // The next deck's id is settled here, and its later events are matched by it.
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
    // The changes add up, so the order of the rows matters. The Ballroom row has an effect only
    // because the tempo box was ticked before it, and returning to Dance works because the box is
    // still on. The row that erases library index 1 comes last, as earlier rows change that track.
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
    // A PrepareNext without a path tells the engine that nothing follows.
    EXPECT_FALSE(commands_of<command::PrepareNext>(cmds)[0].path);
    EXPECT_FALSE(app_->prepared_next);
    frame();
    EXPECT_TRUE(commands_of<command::PrepareNext>(engine_.take_commands()).empty());
}

TEST_F(NextDeck, FailedNextTrackIsNotOfferedAgain) {
    library_of(3);
    app_->queue = {"/m/t0.mp3", "/m/t1.mp3"};
    app_->queue_position = 0;
    play_and_load();
    // This discards the first PrepareNext, so the count below covers only what follows the
    // failure.
    engine_.take_commands();
    engine_.send(event::LoadFailed{"broken file", app_->play_generation + 1});
    frame();
    // The first frame takes in the failure; a repeated offer could come in this one.
    frame();
    EXPECT_EQ(app_->status_message, "broken file");
    EXPECT_TRUE(commands_of<command::PrepareNext>(engine_.take_commands()).empty());
}

}  // namespace
}  // namespace qv::testing
