// START's neighbours on the controls panel: when the transport buttons are enabled, STOP and
// pause, and the texts of the state word and the NOW, NEXT and crossfade lines.

#include "app/controls/transport_actions.h"

#include <gtest/gtest.h>

#include "app/decks/start.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

class Transport : public AppFixture {};

// START needs a queued entry and no playback, STOP needs playback, and pause needs playback that
// has finished loading. For the state word, paused outranks loading, as the last case shows.
TEST_F(Transport, EnablingAndStateWord) {
    struct Case {
        const char* name;
        bool queued, playing, loading, paused;
        bool start, stop, pause;
        std::string_view word;
    };
    const Case cases[] = {
        {"empty QUEUE", false, false, false, false, false, false, false, "停止中"},
        {"stopped", true, false, false, false, true, false, false, "停止中"},
        {"loading", true, true, true, false, false, true, false, "読み込み中"},
        {"playing", true, true, false, false, false, true, true, "再生中"},
        {"paused", true, true, false, true, false, true, true, "一時停止中"},
        {"paused while loading", true, true, true, true, false, true, false, "一時停止中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->queue.clear();
        if (c.queued) app_->queue.push_back("/music/a.mp3");
        app_->playing = c.playing;
        app_->loading = c.loading;
        app_->paused = c.paused;
        const TransportView v = transport_view(app_->lists(), app_->playback());
        EXPECT_EQ(v.start_enabled, c.start);
        EXPECT_EQ(v.stop_enabled, c.stop);
        EXPECT_EQ(v.pause_enabled, c.pause);
        EXPECT_EQ(v.paused, c.paused);
        EXPECT_EQ(v.state_word, c.word);
    }
}

TEST_F(Transport, StopClearsThePlaybackViewAndIgnoresTheOldDeck) {
    queue_three();
    start_and_load();
    // Kept because stopping changes the generation, and the late events below have to carry the
    // old one.
    const PlayId old = app_->play_generation;
    // From here each field of the playback view gets a value that differs from its stopped state,
    // so a field that stopping forgets to reset makes a check below fail.
    app_->paused = true;
    app_->outgoing_view = OutgoingDeckView{"/music/a.mp3", TimeSpan{170, 0}, 0.5f, 0.5f, false};
    app_->current_on_deck_b = true;
    app_->cue = CuePoint{"/music/a.mp3", TimeSpan{10, 0}};
    app_->seek_preview = 12.0f;
    app_->position = TimeSpan{30, 0};
    app_->current_peaks[0] = app_->output_peaks[1] = 0.7f;
    frame();  // the next deck is prepared under gen + 1
    engine_.take_commands();

    stop_clicked(app_->playback(), app_->engine(), app_->status());
    // If the playing deck had id 5, the prepared one has 6, so the new generation must be at least
    // 7. Moving on by just one would let events of the prepared deck pass as current.
    EXPECT_GT(app_->play_generation, old + 1) << "above the prepared next deck's id too";
    EXPECT_EQ(command_names(engine_.take_commands()), std::vector<std::string>{"Stop"});
    EXPECT_FALSE(app_->playing);
    EXPECT_FALSE(app_->paused);
    EXPECT_FALSE(app_->loading);
    EXPECT_FALSE(app_->prepared_next);
    EXPECT_FALSE(app_->outgoing_view);
    EXPECT_FALSE(app_->cue);
    EXPECT_FALSE(app_->seek_preview);
    EXPECT_FALSE(app_->current_on_deck_b);
    EXPECT_EQ(app_->position, TimeSpan{});
    EXPECT_EQ(app_->current_peaks[0], 0.0f);
    EXPECT_EQ(app_->output_peaks[1], 0.0f);
    EXPECT_EQ(app_->status_message, "停止しました。STARTでQUEUEの選択位置から再生します。");
    EXPECT_EQ(transport_view(app_->lists(), app_->playback()).state_word, "停止中");
    EXPECT_FALSE(crossfade_line_text(app_->playback(), app_->mix()));

    // The stopped deck's and the prepared deck's late events change nothing.
    engine_.send(event::Progress{old, 0.5f, 0.5f, TimeSpan{31, 0}});
    // Taken as current, this event would move the queue to its second entry, and the progress
    // event before it would set the position to 31 s.
    engine_.send(event::Switched{"/music/b.mp3", std::nullopt, old + 1});
    engine_.send(event::Ended{old});
    frame();
    EXPECT_EQ(app_->position, TimeSpan{});
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_EQ(app_->status_message, "停止しました。STARTでQUEUEの選択位置から再生します。");
}

TEST_F(Transport, PauseTogglesAndSurvivesAGoneEngine) {
    queue_three();
    start_and_load();
    pause_clicked(app_->playback(), app_->engine(), app_->status());
    EXPECT_TRUE(app_->paused);
    EXPECT_EQ(app_->status_message, "一時停止（配信接続・MCは継続）");
    auto sent = commands_of<command::SetPaused>(engine_.take_commands());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].paused);

    engine_.commands.reset();  // the engine thread has ended
    // The send now has no receiver, yet the paused flag and the status text still change, so the
    // panel stays usable after the engine has gone.
    pause_clicked(app_->playback(), app_->engine(), app_->status());
    EXPECT_FALSE(app_->paused);
    EXPECT_EQ(app_->status_message, "再開しました");
    stop_clicked(app_->playback(), app_->engine(), app_->status());
    EXPECT_FALSE(app_->playing);
}

TEST_F(Transport, NowNextAndCrossfadeLines) {
    queue_three();
    // The fourth entry, index 3, has no track in the library, so it has no artist or title to
    // show.
    app_->queue.push_back("/music/unknown.mp3");
    // No queue position has been set yet, so both lines show the dash although the queue has
    // entries.
    EXPECT_EQ(now_line_text(app_->lists(), app_->playback()), "—");
    EXPECT_EQ(next_line_text(app_->lists(), app_->playback()), "—");
    app_->queue_position = 0;
    EXPECT_EQ(now_line_text(app_->lists(), app_->playback()), "Artist a — a");
    EXPECT_EQ(next_line_text(app_->lists(), app_->playback()), "Artist b — b");
    app_->queue_position = 2;
    EXPECT_EQ(next_line_text(app_->lists(), app_->playback()), "—") << "an entry without a library track";
    app_->queue_position = 3;
    EXPECT_EQ(now_line_text(app_->lists(), app_->playback()), "—");
    EXPECT_EQ(next_line_text(app_->lists(), app_->playback()), "—") << "the last entry";
    // Adding 1 to the largest value wraps to 0, so a plain "position + 1" would show the first
    // entry as NEXT. Both lines must treat such a position as outside the queue.
    app_->queue_position = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(now_line_text(app_->lists(), app_->playback()), "—");
    EXPECT_EQ(next_line_text(app_->lists(), app_->playback()), "—");
    // An empty artist leaves the separator in place, with its leading space.
    app_->library[0].artist.clear();
    EXPECT_EQ(queue_entry_line(*app_, 0), " — a");

    EXPECT_FALSE(crossfade_line_text(app_->playback(), app_->mix()));
    app_->tempo_match = true;
    EXPECT_EQ(crossfade_line_text(app_->playback(), app_->mix()), "次曲 ×1.000");
    // The factor is shown with three decimals, so 1.0234 becomes 1.023.
    app_->next_tempo = 1.0234f;
    EXPECT_EQ(crossfade_line_text(app_->playback(), app_->mix()), "次曲 ×1.023");
    app_->mix_mode = MixMode::Ballroom;
    EXPECT_FALSE(crossfade_line_text(app_->playback(), app_->mix()));
    // A running crossfade is shown in either mode: the mode is still Ballroom, where the tempo
    // line has just vanished. The share is shown in whole percent, so 0.404 gives 40%.
    app_->outgoing_view = OutgoingDeckView{};
    app_->fade_progress = 0.404f;
    EXPECT_EQ(crossfade_line_text(app_->playback(), app_->mix()), "B → A 40%");
    // This flag alone turns the arrow round: the current track is on B now, so the outgoing one is
    // on A.
    app_->current_on_deck_b = true;
    EXPECT_EQ(crossfade_line_text(app_->playback(), app_->mix()), "A → B 40%");
}

}  // namespace
}  // namespace qv::testing
