// The engine's events applied to the application object: the playback view, the QUEUE after an
// end or an automatic switch, and the events of decks that are no longer current.

#include "app/decks/engine_events.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/decks/start.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

// Each test sends events through the fake engine, lets frame() apply them, and then reads app_ or
// the commands the application sent in return.
class EngineEvents : public AppFixture {
protected:
    // Three tracks in the library and the QUEUE, the first one started and loaded.
    void start_three() {
        // The QUEUE has to be filled first, because the start plays an entry of it.
        queue_three();
        start_and_load();
    }
};

TEST_F(EngineEvents, EventsUpdateThePlaybackView) {
    start_three();
    // Events about one deck carry its play id: gen is the current deck and gen + 1 the prepared
    // next one.
    const PlayId gen = app_->play_generation;
    EXPECT_FALSE(app_->loading);
    EXPECT_EQ(app_->status_message, "再生：a");
    EXPECT_EQ(app_->library[0].duration, (TimeSpan{180, 0}));

    // One frame must apply all five events. Progress and Rates name their deck, while Meters,
    // NextTempo and FadeProgress carry no id at all. The empty first value of Rates means that no
    // rate for the outgoing deck is given.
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

    // The failure follows the successful seek in the same batch, so the position of 42 s below
    // also shows that SeekFailed changes the message but leaves the position alone.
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
    // The record outlives the failure and still names the next track that was tried.
    ASSERT_TRUE(app_->prepared_next);

    engine_.send(event::MicStarted{});
    frame();
    EXPECT_EQ(app_->status_message, "MC ON：マイクを配信音へミックスします");
    // The flag is set by hand so that MicFailed has something to switch off.
    app_->mic_on = true;
    engine_.send(event::MicFailed{"no mic"});
    frame();
    EXPECT_FALSE(app_->mic_on);
    EXPECT_EQ(app_->status_message, "no mic");

    // With the current id the same event stops playback and gets a prefix in the message, whereas
    // gen + 1 above showed the bare text.
    engine_.send(event::LoadFailed{"cannot open", gen});
    frame();
    EXPECT_FALSE(app_->playing);
    EXPECT_FALSE(app_->loading);
    EXPECT_EQ(app_->status_message, "再生できません：cannot open");

    // Meters while nothing plays and the microphone is off: no output level, microphone still shown.
    engine_.send(event::Meters{0.9f, 0.9f, 0.2f});
    // This needs the steps above: LoadFailed has cleared playing and MicFailed has cleared mic_on.
    frame();
    EXPECT_FLOAT_EQ(app_->output_peaks[0], 0.0f);
    EXPECT_FLOAT_EQ(app_->mic_level, 0.2f);
}

TEST_F(EngineEvents, EventsOfOtherDecksAreIgnored) {
    start_three();
    const PlayId gen = app_->play_generation;
    const auto before_status = app_->status_message;
    // Ids on both sides of the current one are tried, so a check for "older than current" alone
    // would not be enough.
    engine_.send(event::Progress{gen - 1, 0.9f, 0.9f, TimeSpan{99, 0}});
    engine_.send(event::Progress{gen + 1, 0.9f, 0.9f, TimeSpan{99, 0}});
    engine_.send(event::Seeked{gen + 1, TimeSpan{77, 0}});
    engine_.send(event::SeekFailed{"old", gen - 1});
    engine_.send(event::Ended{gen + 1});
    // gen + 2 is used because a LoadFailed for gen + 1, the prepared deck, would show its text and
    // change the status.
    engine_.send(event::LoadFailed{"older", gen + 2});
    // A switch is accepted for gen + 1 only, so gen + 2 must leave the QUEUE and the generation as
    // they are.
    engine_.send(event::Switched{"/music/c.mp3", std::nullopt, gen + 2});
    // The first value is the outgoing deck's rate and the last the current deck's. Only the last
    // one depends on the id, so 1.3 is dropped and 1.5 is kept.
    engine_.send(event::Rates{1.5f, gen + 1, 1.3f});
    frame();
    EXPECT_EQ(app_->position, TimeSpan{});
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_TRUE(app_->playing);
    EXPECT_EQ(app_->status_message, before_status);
    EXPECT_FLOAT_EQ(app_->current_rate, 1.0f);
    EXPECT_FLOAT_EQ(app_->outgoing_rate, 1.5f);  // taken whatever the id
}

TEST_F(EngineEvents, ANewStartNeverReusesTheNextDecksId) {
    start_three();
    const PlayId old_gen = app_->play_generation;
    ASSERT_TRUE(app_->prepared_next);  // the next deck carries old_gen + 1
    // This jumps over the prepared entry: b holds old_gen + 1, but c at index 2 is started.
    app_->queue_position = 2;
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
    // If c took old_gen + 1, late events from b's deck would pass as its own. With old_gen at 1, b
    // holds 2, so c must get at least 3.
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

TEST_F(EngineEvents, NaturalEndAdvancesTheQueueAndStopsAfterTheLast) {
    start_three();
    engine_.send(event::Ended{app_->play_generation});
    frame();
    EXPECT_EQ(app_->queue_position, 1u);
    EXPECT_EQ(app_->queue_selection, 1u);
    EXPECT_TRUE(app_->current_on_deck_b);  // the next track shows on the other card
    EXPECT_TRUE(app_->loading);
    // The advance goes out as a Load with the generation now current, so the new deck's later
    // events will match.
    auto cmds = engine_.take_commands();
    auto loads = commands_of<command::Load>(cmds);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].path, "/music/b.mp3");
    EXPECT_EQ(loads[0].play_id, app_->play_generation);

    // Index 2 is the last of three entries. Loaded is sent before Ended so that the deck ends as a
    // loaded one.
    app_->queue_position = 2;
    engine_.send(event::Loaded{app_->play_generation, std::nullopt});
    engine_.send(event::Ended{app_->play_generation});
    frame();
    EXPECT_FALSE(app_->playing);
    EXPECT_EQ(app_->queue_position, 2u);
    EXPECT_EQ(app_->status_message, "QUEUEの最終曲の再生が終了しました。");
    // Other commands may be in the list, so only Stop and Load are counted. The deck has ended by
    // itself and nothing follows it.
    const auto names = command_names(engine_.take_commands());
    EXPECT_EQ(std::count(names.begin(), names.end(), "Stop"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Load"), 0);
}

TEST_F(EngineEvents, AutomaticSwitchMovesTheQueue) {
    struct Case {
        const char* name;
        std::vector<std::string> queue;
        std::optional<std::size_t> position;
        std::string switched_to;
        std::size_t new_position;
        std::size_t queue_length_after;
    };
    // The path is looked for behind the position, and the first match becomes the new position.
    // Without a match it is inserted at position + 1, or at 0 when there is no position. In the
    // second case index 0 lies before position 1, so index 3 wins. In the last case "/m/a" is
    // found only before position 1, so it is inserted at 2 and the length grows from 2 to 3.
    const Case cases[] = {
        {"next entry", {"/m/a", "/m/b", "/m/c"}, 0, "/m/b", 1, 3},
        {"first occurrence after the position", {"/m/b", "/m/a", "/m/x", "/m/b", "/m/b"}, 1, "/m/b", 3, 5},
        {"removed path goes right after", {"/m/a", "/m/c"}, 0, "/m/b", 1, 3},
        {"no position inserts at the front", {"/m/a"}, std::nullopt, "/m/b", 0, 2},
        {"position at the end", {"/m/a", "/m/b"}, 1, "/m/a", 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All state a switch touches is set again for each case, except play_generation, which
        // rises by one per case.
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
        // The events are drained without a whole frame(), which could prepare the following track
        // and fill prepared_next again before it is checked.
        drain_engine_events(*app_);
        EXPECT_EQ(app_->play_generation, next);
        EXPECT_EQ(app_->queue_position, c.new_position);
        EXPECT_EQ(app_->queue_selection, c.new_position);
        EXPECT_EQ(app_->queue.size(), c.queue_length_after);
        EXPECT_EQ(app_->queue[c.new_position], c.switched_to);
        EXPECT_TRUE(app_->current_on_deck_b);
        EXPECT_EQ(app_->position, TimeSpan{});
        // The tempo announced for the next deck becomes the current rate at the switch.
        EXPECT_FLOAT_EQ(app_->current_rate, 1.01f);
        EXPECT_FALSE(app_->prepared_next);
        EXPECT_EQ(app_->status_message, "AUTOMIX：次のデッキへ切り替えました");
        // Only a valid old position gives an outgoing track. Its path is compared with the case's
        // own QUEUE, which the insertion has not changed, and it stays on deck A while the new
        // track takes B.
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

TEST_F(EngineEvents, OutgoingViewFollowsUntilTheFadeFinishes) {
    start_three();
    const PlayId next = app_->play_generation + 1;
    engine_.send(event::Switched{"/music/b.mp3", TimeSpan{90, 0}, next});
    engine_.send(event::OutgoingProgress{0.2f, 0.3f, TimeSpan{170, 0}});
    frame();
    ASSERT_TRUE(app_->outgoing_view);
    EXPECT_EQ(app_->outgoing_view->position, (TimeSpan{170, 0}));
    // The duration in Switched belongs to the new track, b at library index 1.
    EXPECT_EQ(app_->library[1].duration, (TimeSpan{90, 0}));
    // Progress that arrives after the fade's end, even in the same batch, must not bring the
    // outgoing view back.
    engine_.send(event::FadeFinished{});
    engine_.send(event::OutgoingProgress{0.2f, 0.3f, TimeSpan{171, 0}});
    frame();
    EXPECT_FALSE(app_->outgoing_view);
    EXPECT_FLOAT_EQ(app_->fade_progress, 0.0f);
}

TEST_F(EngineEvents, ClosedEventChannelIsQuiet) {
    engine_.events.reset();
    // Dropping the engine's event end closes the channel. The first frame meets the closed channel
    // and the second runs after that, and both must complete.
    frame();
    frame();
    EXPECT_EQ(app_->frame_count, 2u);
}

}  // namespace
}  // namespace qv::testing
