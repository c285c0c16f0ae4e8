// The deck cards: what each card shows in each state of the show, the painted geometry, and
// picking a position with the pointer the way an operator does, headless.
#include "app/decks/deck_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/decks/start.h"
#include "app/support/app_fixture.h"
#include "app/support/ui_driver.h"

namespace qv::testing {
namespace {

// Every test track lasts 200 s, so a fraction of the waveform converts easily: 0.5 is 100 s and a
// cue at 30 s is a progress of 0.15.
constexpr TimeSpan kDuration{200, 0};

ImVec2 vec2(PointF p) { return ImVec2(p.x, p.y); }

// The track gets a duration as well as a waveform because a pick needs both: without a duration
// pick_target has no answer, and without a waveform the card draws its analysing text instead.
Track analysed(const std::string& path, float bpm, std::string artist = "Artist") {
    Track t = make_track(path, bpm);
    t.duration = kDuration;
    t.artist = std::move(artist);
    t.waveform.assign(640, 0.5f);
    return t;
}

class DeckCards : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        fill();
    }
    // Kept apart from SetUp so that a test which replaces app_ can fill the new state again. Queue
    // entries are paths, matched here to library entries 0 and 1.
    void fill() {
        for (const char* p : {"/music/a.mp3", "/music/b.mp3"}) {
            app_->library.push_back(analysed(p, 128.0f));
            app_->queue.push_back(p);
        }
        app_->queue_position = 0;
    }

    // Starts the first queue entry and answers for the engine. The Loaded event carries
    // play_generation, so it can be built only after the start. The frame lets the app take the
    // event in, and the last call empties the command queue so that a later seeks() sees only what
    // the test itself caused.
    void start() {
        start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
        engine_.send(event::Loaded{app_->play_generation, kDuration});
        frame();
        engine_.take_commands();
    }

    // The default panels: DECK A's content starts at (15, 81), DECK B's at (497, 81), 450 × 205.
    static DeckCardLayout card(DeckSide side) {
        return deck_card_layout(side == DeckSide::A ? 15.0f : 497.0f, 81.0f, 450.0f, 205.0f);
    }
    // A point at fraction f of the waveform's width, halfway up its height. On card A the box runs
    // from x 27 to 453 (12 in from each side of the 450), so f = 0.5 gives x = 240.
    static ImVec2 wave_point(DeckSide side, float f) {
        const DeckCardLayout L = card(side);
        return ImVec2(L.wave_min.x + f * (L.wave_max.x - L.wave_min.x), (L.wave_min.y + L.wave_max.y) / 2);
    }
    // A whole click: hover, press, release, then the pointer leaves the window. The hover comes
    // first because ImGui decides what a press lands on from the item under the pointer. Moving
    // away at the end keeps later frames from hovering the card.
    void click(ImVec2 at) {
        frame_with_pointer(at, false);
        frame_with_pointer(at, true);
        frame_with_pointer(at, false);
        frame_with_pointer(ImVec2(-1000, -1000), false);
    }
    // Empties the engine's command queue as it reads it, so each call reports only the seeks since
    // the last one. Commands of other kinds taken at the same time are dropped.
    std::vector<command::Seek> seeks() { return commands_of<command::Seek>(engine_.take_commands()); }

    // The draw list of a deck card's content area in the last frame.
    static const ImDrawList* card_draw_list(const std::string& key) {
        // The draw data belongs to the last rendered frame. A pointer returned from here must be
        // fetched again after the next frame().
        const ImDrawData* dd = ImGui::GetDrawData();
        const std::string prefix = "###panel/" + key + "/0/contents_";
        for (int i = 0; i < dd->CmdListsCount; ++i) {
            const char* owner = dd->CmdLists[i]->_OwnerName;
            // ImGui names a child window after its parent and ends the name with an id in hex, so
            // the search looks for the known middle part rather than comparing the whole name.
            if (owner && std::string(owner).find(prefix) != std::string::npos) return dd->CmdLists[i];
        }
        return nullptr;
    }
};

// Checks the layout at an origin of (10, 20), away from zero, so that a coordinate which forgets
// the origin shows up. Most lengths are a design size times the scale, and the scale is the card
// height over 330.
TEST(DeckCardLayout, GeometryOfTheTwoSizes) {
    struct Case {
        float w, h;
        float card_h, s, cover_x, platter_x;
    };
    // The platter centre lies at 0.64 of the width: 384 of 600 and 192 of 300. The expected
    // offsets leave out the origin, which the checks add.
    for (const Case& c : {Case{600, 360, 298, 298.0f / 330.0f, 92, 384}, Case{300, 120, 95, 95.0f / 330.0f, 66, 192}}) {
        SCOPED_TRACE(c.w);
        const DeckCardLayout L = deck_card_layout(10, 20, c.w, c.h);
        EXPECT_FLOAT_EQ(L.height, c.card_h);
        EXPECT_FLOAT_EQ(L.scale, c.s);
        EXPECT_FLOAT_EQ(L.width, c.w);
        EXPECT_FLOAT_EQ(L.cover_side, 104 * c.s);
        EXPECT_FLOAT_EQ(L.cover_centre.x, 10 + c.cover_x);
        EXPECT_FLOAT_EQ(L.cover_centre.y, 20 + 123 * c.s);
        EXPECT_FLOAT_EQ(L.platter_centre.x, 10 + c.platter_x);
        EXPECT_FLOAT_EQ(L.platter_centre.y, 20 + 126 * c.s);
        EXPECT_FLOAT_EQ(L.platter_radius, 76 * c.s);
        // The arm hangs from a pivot to the upper right of the platter, so its expected position
        // is built from the platter's centre and radius rather than from the card's corner.
        const float R = 76 * c.s;
        EXPECT_FLOAT_EQ(L.arm_pivot.x, L.platter_centre.x + R + 22 * c.s);
        EXPECT_FLOAT_EQ(L.arm_pivot.y, L.platter_centre.y - R + 8 * c.s);
        EXPECT_FLOAT_EQ(L.arm_end.x, L.arm_pivot.x - 24 * c.s);
        EXPECT_FLOAT_EQ(L.arm_end.y, L.arm_pivot.y + 72 * c.s);
        // The side margin of the waveform is a fixed 12 and does not scale: 10 + 12 = 22. Only its
        // vertical position follows the scale.
        EXPECT_FLOAT_EQ(L.wave_min.x, 22);
        EXPECT_FLOAT_EQ(L.wave_min.y, 20 + 198 * c.s);
        EXPECT_FLOAT_EQ(L.wave_max.x, 10 + c.w - 12);
        EXPECT_FLOAT_EQ(L.wave_max.y, 20 + 232 * c.s);
    }
    // A wide, tall card is limited by its height and then by 1.6.
    EXPECT_FLOAT_EQ(deck_card_layout(0, 0, 1800, 1200).scale, 1.6f);
    // 550 / 330 would give a scale of about 1.67, so at this height the limit of 1.6 is what
    // decides the scale.
    EXPECT_FLOAT_EQ(deck_card_layout(0, 0, 1800, 1200).height, 550.0f);
}

TEST(DeckCardTexts, BpmAndTimes) {
    EXPECT_EQ(deck_bpm_text(std::nullopt, 1.0f), "BPM —");
    // A rate this close to 1 counts as unchanged. Without that, 128 × 1.0004 = 128.05 would be
    // rounded and shown as a second value of 128.1.
    EXPECT_EQ(deck_bpm_text(128.0f, 1.0004f), "BPM 128.0");
    EXPECT_EQ(deck_bpm_text(128.0f, 1.02f), "BPM 128.0 → 130.6");
    EXPECT_EQ(deck_bpm_text(128.0f, 0.98f), "BPM 128.0 → 125.4");
    EXPECT_EQ(deck_time_text(TimeSpan{}, std::nullopt), "00:00 / --:--");
    // Times are cut to whole seconds, not rounded: a hair under 66 s still reads 01:05.
    EXPECT_EQ(deck_time_text(TimeSpan{65, 999'999'999}, TimeSpan{200, 0}), "01:05 / 03:20");
    // Minutes run on past 59 instead of turning into hours: 7265 s is 121 × 60 + 5.
    EXPECT_EQ(deck_time_text(TimeSpan{7265, 0}, TimeSpan{7265, 0}), "121:05 / 121:05");
}

// Positions outside the bar are held to its ends, while a bar with no usable width, or a value
// that is not finite, gives no pick at all instead of a wrong one.
TEST(DeckCardPick, FractionsAndTargets) {
    EXPECT_EQ(pick_fraction(50, 0, 100), 0.5);
    EXPECT_EQ(pick_fraction(-20, 0, 100), 0.0);
    EXPECT_EQ(pick_fraction(500, 0, 100), 1.0);
    EXPECT_EQ(pick_fraction(50, 0, 0), std::nullopt);
    EXPECT_EQ(pick_fraction(50, 0, -3), std::nullopt);
    EXPECT_EQ(pick_fraction(std::numeric_limits<float>::quiet_NaN(), 0, 100), std::nullopt);
    EXPECT_EQ(pick_fraction(50, 0, std::numeric_limits<float>::infinity()), std::nullopt);

    // A pick at the very end stops 20 ms short of the duration, so 200 s gives 199.98 s. Picks
    // further in are plain multiples: 0.25 × 200 = 50 s.
    EXPECT_EQ(pick_target(TimeSpan{200, 0}, 1.0), (TimeSpan{199, 980'000'000}));
    EXPECT_EQ(pick_target(TimeSpan{200, 0}, 0.25), (TimeSpan{50, 0}));
    EXPECT_EQ(pick_target(std::nullopt, 0.5), std::nullopt);
    EXPECT_EQ(pick_target(TimeSpan{200, 0}, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    // The longest span there is: the target saturates, it never wraps round to a small value.
    const auto huge = pick_target(TimeSpan::max(), 1.0);
    ASSERT_TRUE(huge);
    // A wrapped result would be far smaller, so nine tenths of the maximum is enough to tell the
    // two apart without asking for exact floating-point results. Dividing before multiplying keeps
    // the bound itself from overflowing.
    EXPECT_GT(huge->secs, TimeSpan::max().secs / 10 * 9);
}

// While stopped, card A stands for the entry that START would play and takes its position from a
// cue, but only if the cue's path is that entry's. Card B previews the following entry, stays at
// zero and cannot be picked.
TEST_F(DeckCards, WhatEachCardShowsWhileStopped) {
    app_->cue = CuePoint{"/music/a.mp3", TimeSpan{30, 0}};
    const DeckCardState a = deck_card_state(app_->lists(), app_->playback(), DeckSide::A);
    EXPECT_EQ(a.track, 0u);
    EXPECT_TRUE(a.current_side);
    EXPECT_EQ(a.play_position, (TimeSpan{30, 0}));
    EXPECT_FLOAT_EQ(a.progress, 0.15f);
    EXPECT_TRUE(a.seekable);
    EXPECT_FALSE(a.spinning);
    const DeckCardState b = deck_card_state(app_->lists(), app_->playback(), DeckSide::B);
    EXPECT_EQ(b.track, 1u);
    EXPECT_FALSE(b.seekable);
    EXPECT_EQ(b.play_position, TimeSpan{});
    // A cue for another track moves nothing on this card.
    app_->cue = CuePoint{"/music/b.mp3", TimeSpan{30, 0}};
    EXPECT_EQ(deck_card_state(app_->lists(), app_->playback(), DeckSide::A).play_position, TimeSpan{});
}

// Sets the state fields directly instead of playing through a real switch, so each field's effect
// on the two cards can be checked alone.
TEST_F(DeckCards, WhatEachCardShowsWhilePlayingAndCrossfading) {
    start();
    app_->current_on_deck_b = true;  // the first track is playing on deck B
    app_->position = TimeSpan{60, 0};
    app_->current_rate = 1.02f;
    DeckCardState b = deck_card_state(app_->lists(), app_->playback(), DeckSide::B);
    EXPECT_EQ(b.track, 0u);
    EXPECT_TRUE(b.spinning);
    EXPECT_TRUE(b.seekable);
    EXPECT_FLOAT_EQ(b.rate, 1.02f);
    EXPECT_EQ(b.time_position, (TimeSpan{60, 0}));
    // The disc turns 33.333 times a minute, so after 60 s it has made 33 whole turns and a third:
    // the angle is about 2.09 rad once whole turns are removed. The tolerance is tight enough to
    // notice 33 1/3 used in place of 33.333.
    EXPECT_NEAR(b.disc_angle, std::fmod(60.0 * 2 * M_PI * 33.333 / 60.0, 2 * M_PI), 1e-3);
    DeckCardState a = deck_card_state(app_->lists(), app_->playback(), DeckSide::A);
    EXPECT_EQ(a.track, 1u);  // the next entry waits on the other card
    EXPECT_FALSE(a.spinning);
    EXPECT_FALSE(a.seekable);
    EXPECT_FLOAT_EQ(a.rate, 1.0f);

    // A crossfade: the outgoing track on A with its own position and rate, nothing seekable.
    app_->outgoing_view = OutgoingDeckView{"/music/a.mp3", TimeSpan{190, 0}, 0.4f, 0.3f, false};
    // The outgoing track's rate is held outside outgoing_view, so both must be set for the card to
    // show the fading track fully.
    app_->outgoing_rate = 0.97f;
    a = deck_card_state(app_->lists(), app_->playback(), DeckSide::A);
    EXPECT_TRUE(a.outgoing);
    // The fading track takes the card over from the waiting entry, which was track 1 a moment ago.
    EXPECT_EQ(a.track, 0u);
    EXPECT_EQ(a.play_position, (TimeSpan{190, 0}));
    EXPECT_FLOAT_EQ(a.rate, 0.97f);
    EXPECT_TRUE(a.spinning);
    EXPECT_FALSE(a.seekable);
    EXPECT_FALSE(deck_card_state(app_->lists(), app_->playback(), DeckSide::B).seekable);

    app_->outgoing_view.reset();
    app_->loading = true;
    b = deck_card_state(app_->lists(), app_->playback(), DeckSide::B);
    // Loading alone stops the disc and blocks picking, even though the app still counts as
    // playing.
    EXPECT_FALSE(b.spinning);
    EXPECT_FALSE(b.seekable);
}

// The time, the "位置" slider and the play head of a card all stand at its play position.
void expect_card_agrees(const DeckCardState& st, TimeSpan at, const Track* track) {
    EXPECT_EQ(st.time_position, at);
    EXPECT_EQ(st.play_position, at);  // the slider's value and the play head
    // Progress is checked only when the caller passes a track with a duration, since it is the
    // position divided by that duration: 50 s of 200 s is 0.25. Passing nullptr checks the two
    // positions alone.
    if (track && track->duration) {
        EXPECT_FLOAT_EQ(st.progress, static_cast<float>(at.as_secs_f64() / track->duration->as_secs_f64()));
    }
}

// Runs the queue to its end once on each deck. Wherever the last track played, card A must then
// show it at zero, because that is where START begins, and no trace of the old position may stay
// on either card.
TEST_F(DeckCards, AfterTheQueueEndsOnEitherDeckCardAShowsWhereStartBegins) {
    for (const bool ends_on_b : {true, false}) {
        SCOPED_TRACE(ends_on_b ? "the QUEUE ends on deck B" : "the QUEUE ends on deck A");
        // Each round gets its own folder and a new app, so nothing from the round before can carry
        // over. SetUp filled only the first app, hence the second fill().
        dir_ = fresh_test_dir();
        create_app();
        fill();
        // Starting at the last entry leaves nothing to switch to, so deck A is also the deck on
        // which the queue ends.
        if (!ends_on_b) app_->queue_position = 1;  // only the last entry plays, on A
        start();
        if (ends_on_b) {
            engine_.send(event::Ended{app_->play_generation});  // the first entry ends: the second starts on B
            frame();
            ASSERT_TRUE(app_->current_on_deck_b);
            // play_generation is read anew for each event, so that the event belongs to the track
            // playing now and not to the one that has just ended.
            engine_.send(event::Loaded{app_->play_generation, kDuration});
        }
        // Leaves a late position of 199 s behind, so that a card which kept it after the end would
        // fail the checks for zero below.
        engine_.send(event::Progress{app_->play_generation, 0, 0, TimeSpan{199, 0}});
        frame();
        ASSERT_EQ(deck_card_state(app_->lists(), app_->playback(), ends_on_b ? DeckSide::B : DeckSide::A).time_position,
                  (TimeSpan{199, 0}));
        engine_.send(event::Ended{app_->play_generation});
        frame();
        ASSERT_FALSE(app_->playing);
        // The deck flag keeps its value after the end. In the first round it still says B while
        // the track is shown on A, so the flag alone cannot choose the card once playback has
        // stopped.
        ASSERT_EQ(app_->current_on_deck_b, ends_on_b);

        // Card A shows the last entry, which START plays again from its start.
        DeckCardState a = deck_card_state(app_->lists(), app_->playback(), DeckSide::A);
        EXPECT_EQ(a.track, 1u);
        EXPECT_TRUE(a.seekable);
        expect_card_agrees(a, TimeSpan{}, &app_->library[1]);
        EXPECT_EQ(deck_time_text(a.time_position, app_->library[1].duration), "00:00 / 03:20");
        const DeckCardState b = deck_card_state(app_->lists(), app_->playback(), DeckSide::B);
        // The last entry now stands on card A and nothing follows it, so card B has no track.
        EXPECT_EQ(b.track, std::nullopt);
        expect_card_agrees(b, TimeSpan{}, nullptr);

        // A picked start moves all three together; a cue for another track moves none.
        apply_position_pick(app_->playback(), app_->engine(), app_->library[1], TimeSpan{50, 0});
        expect_card_agrees(deck_card_state(app_->lists(), app_->playback(), DeckSide::A), TimeSpan{50, 0},
                           &app_->library[1]);
        // This replaces the cue just picked at 50 s. As it names the other track, card A falls
        // back to zero.
        app_->cue = CuePoint{"/music/a.mp3", TimeSpan{30, 0}};
        expect_card_agrees(deck_card_state(app_->lists(), app_->playback(), DeckSide::A), TimeSpan{},
                           &app_->library[1]);
    }
}

TEST_F(DeckCards, TimeSliderAndPlayHeadAgreeWhilePlayingAndCrossfading) {
    start();
    app_->position = TimeSpan{60, 0};
    expect_card_agrees(deck_card_state(app_->lists(), app_->playback(), DeckSide::A), TimeSpan{60, 0},
                       &app_->library[0]);
    // The waiting card stays at zero while the other one moves on.
    expect_card_agrees(deck_card_state(app_->lists(), app_->playback(), DeckSide::B), TimeSpan{}, &app_->library[1]);
    app_->current_on_deck_b = true;
    app_->outgoing_view = OutgoingDeckView{"/music/a.mp3", TimeSpan{190, 0}, 0, 0, false};
    expect_card_agrees(deck_card_state(app_->lists(), app_->playback(), DeckSide::A), TimeSpan{190, 0},
                       &app_->library[0]);
    expect_card_agrees(deck_card_state(app_->lists(), app_->playback(), DeckSide::B), TimeSpan{60, 0}, nullptr);
}

// While playing, a pick becomes one seek command tagged with the current play and leaves no cue
// behind. Half of 200 s is 100 s.
TEST_F(DeckCards, PickingWhilePlayingSeeksTheCurrentDeck) {
    start();
    click(wave_point(DeckSide::A, 0.5f));
    auto s = seeks();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].play_id, app_->play_generation);
    EXPECT_EQ(s[0].position, (TimeSpan{100, 0}));
    EXPECT_FALSE(app_->cue);
    // The waiting deck cannot be picked.
    click(wave_point(DeckSide::B, 0.5f));
    EXPECT_TRUE(seeks().empty());
}

TEST_F(DeckCards, PickingWhileStoppedSetsTheCueOnDeckAOnly) {
    // No start() here, so one frame is drawn first to put the panels in place before the pointer
    // arrives.
    frame();
    click(wave_point(DeckSide::A, 0.5f));
    ASSERT_TRUE(app_->cue);
    EXPECT_EQ(app_->cue->path, "/music/a.mp3");
    // One pixel of the 426-wide waveform is about 0.47 s, so half a second allows for roughly a
    // pixel of rounding.
    EXPECT_NEAR(app_->cue->position.as_secs_f64(), 100.0, 0.5);
    EXPECT_EQ(app_->position, app_->cue->position);
    EXPECT_TRUE(seeks().empty());
    click(wave_point(DeckSide::B, 0.2f));
    // Had card B taken the click at 0.2, the cue would now be at 40 s.
    EXPECT_NEAR(app_->cue->position.as_secs_f64(), 100.0, 0.5);

    // START then begins there.
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
    // The seek is already queued when start_queue_playback returns; no frame is needed in between.
    auto s = seeks();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].position.as_secs_f64(), 100.0, 0.5);
}

// Moving with the button held sends nothing, and the release sends a single seek for the place of
// release, not for the last point held.
TEST_F(DeckCards, APickEndsWhereTheDragIsReleased) {
    start();
    const ImVec2 from = wave_point(DeckSide::A, 0.1f);
    frame_with_pointer(from, false);
    frame_with_pointer(from, true);
    for (float f : {0.2f, 0.4f, 0.6f}) {
        frame_with_pointer(wave_point(DeckSide::A, f), true);
        EXPECT_TRUE(seeks().empty()) << "nothing while the pointer is held";
    }
    frame_with_pointer(ImVec2(2000, from.y), false);  // released beyond the right end
    auto s = seeks();
    ASSERT_EQ(s.size(), 1u);
    // x = 2000 is held to the right end, a fraction of 1, which stops 20 ms before the end of the
    // track.
    EXPECT_EQ(s[0].position, (TimeSpan{199, 980'000'000}));
}

// Deck B is the current one and could normally be picked, so this shows that the crossfade itself
// blocks both cards.
TEST_F(DeckCards, NoSeekDuringACrossfade) {
    start();
    app_->current_on_deck_b = true;
    app_->outgoing_view = OutgoingDeckView{"/music/a.mp3", TimeSpan{190, 0}, 0, 0, false};
    click(wave_point(DeckSide::A, 0.5f));
    click(wave_point(DeckSide::B, 0.5f));
    EXPECT_TRUE(seeks().empty());
}

TEST_F(DeckCards, TheSliderSeeksOnlyOnRelease) {
    start();
    frame();
    // The slider sits under the card: 143 high, then the item spacing.
    const float y = 81 + card(DeckSide::A).height + 3 + 9;
    frame_with_pointer(ImVec2(20, y), false);
    frame_with_pointer(ImVec2(20, y), true);
    for (float x : {40.0f, 60.0f, 70.0f}) {
        frame_with_pointer(ImVec2(x, y), true);
        EXPECT_TRUE(seeks().empty());
        // While held, the slider keeps its value in seek_preview, in seconds, and the engine hears
        // nothing of it.
        ASSERT_TRUE(app_->seek_preview);
    }
    // Copied now because the release clears the preview, and the seek has to match the last value
    // held.
    const float held_at = *app_->seek_preview;
    EXPECT_GT(held_at, 100.0f);
    frame_with_pointer(ImVec2(70, y), false);
    auto s = seeks();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].position.as_secs_f64(), held_at, 1e-3);
    EXPECT_FALSE(app_->seek_preview);
}

// Reads the painted result back from the vertices. ImGui appends them as things are drawn, so a
// lower index means painted earlier. Each colour is matched exactly, which leaves out the
// transparent fringe that ImGui adds to smooth edges.
TEST_F(DeckCards, PaintOrderAndGeometry) {
    for (auto [w, h] : {std::pair{600.0f, 360.0f}, std::pair{300.0f, 120.0f}}) {
        SCOPED_TRACE(w);
        app_->layout.panels[0].width = w;
        app_->layout.panels[0].height = h;
        frame();
        const ImDrawList* dl = card_draw_list("deck_a");
        ASSERT_NE(dl, nullptr);
        const DeckCardLayout L = deck_card_layout(15, 81, w, h);
        // The first vertex of each element's own colour, in painting order.
        auto first = [&](ImU32 col) {
            // Gives the index of the first vertex of this colour, or -1 if there is none. As the
            // comparison below starts from -1 and asks for more, a colour that was never painted
            // fails too.
            for (int i = 0; i < dl->VtxBuffer.Size; ++i)
                if (dl->VtxBuffer[i].col == col) return i;
            return -1;
        };
        const ImU32 order[] = {IM_COL32(80, 80, 80, 255),   IM_COL32(88, 88, 88, 255),    IM_COL32(245, 197, 76, 255),
                               IM_COL32(49, 55, 63, 255),   IM_COL32(91, 91, 91, 255),    IM_COL32(0, 0, 0, 180),
                               IM_COL32(220, 220, 220, 255), IM_COL32(12, 12, 12, 255),    IM_COL32(25, 25, 25, 255),
                               IM_COL32(240, 240, 240, 255), IM_COL32(5, 7, 10, 255)};
        int last = -1;
        for (ImU32 col : order) {
            const int at = first(col);
            EXPECT_GT(at, last) << std::hex << col;
            last = at;
        }
        // Bounding boxes of single-colour elements.
        auto bounds = [&](ImU32 col) {
            // Starts inside out, so the first point added sets the box. If the colour is missing,
            // the box stays inside out and the checks fail.
            ImRect r(ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f));
            for (const auto& v : dl->VtxBuffer)
                if (v.col == col) r.Add(v.pos);
            return r;
        };
        const ImRect wave = bounds(IM_COL32(5, 7, 10, 255));
        // The solid part of a smoothed shape can end about half a pixel inside its true edge,
        // hence 0.6 here and not the 0.01 used for the cover.
        EXPECT_NEAR(wave.Min.x, L.wave_min.x, 0.6);
        EXPECT_NEAR(wave.Max.x, L.wave_max.x, 0.6);
        EXPECT_NEAR(wave.Min.y, L.wave_min.y, 0.6);
        EXPECT_NEAR(wave.Max.y, L.wave_max.y, 0.6);
        // Only the top corners of the gradient have this colour, so the box gives left, right and
        // top but says nothing about the bottom.
        const ImRect cover = bounds(IM_COL32(49, 55, 63, 255));  // the gradient's top edge
        EXPECT_NEAR(cover.Min.x, L.cover_centre.x - L.cover_side / 2, 0.01);
        EXPECT_NEAR(cover.Max.x, L.cover_centre.x + L.cover_side / 2, 0.01);
        EXPECT_NEAR(cover.Min.y, L.cover_centre.y - L.cover_side / 2, 0.01);
        const ImRect base = bounds(IM_COL32(0, 0, 0, 180));  // disc of R + 5, 5 below the centre
        EXPECT_NEAR((base.Min.x + base.Max.x) / 2, L.platter_centre.x, 0.6);
        EXPECT_NEAR((base.Min.y + base.Max.y) / 2, L.platter_centre.y + 5, 0.6);
        EXPECT_NEAR(base.GetWidth() / 2, L.platter_radius + 5, 1.0);
        // The stopped card: the waveform unplayed except its first point.
        const ImRect box(vec2(L.wave_min), vec2(L.wave_max));
        // Stays at -1 if nothing amber lies in the box, which the first check below then reports.
        float played_right = -1;
        for (const auto& v : dl->VtxBuffer)
            if (v.col == IM_COL32(245, 197, 76, 255) && box.Contains(v.pos)) played_right = std::max(played_right, v.pos.x);
        EXPECT_GE(played_right, L.wave_min.x);
        EXPECT_LE(played_right, L.wave_min.x + 1);
    }
}

// Card A has a waveform and card B has none, so each colour that marks one case must be found on
// one card and be absent from the other.
TEST_F(DeckCards, CardsWithoutTrackOrWaveformOrCover) {
    app_->library[1].waveform.clear();
    frame();
    const ImDrawList* a = card_draw_list("deck_a");
    const ImDrawList* b = card_draw_list("deck_b");
    ASSERT_TRUE(a && b);
    // Texts and lines are looked for inside the cover and waveform boxes only (the platter's
    // rim has greys of every shade).
    auto has = [](const ImDrawList* dl, ImU32 col) {
        // Tells the cards apart by their first vertex: card A ends at x = 465 and card B begins at
        // 497, so 480 lies between them.
        const bool left = dl->VtxBuffer.Size > 0 && dl->VtxBuffer[0].pos.x < 480;
        const DeckCardLayout L = card(left ? DeckSide::A : DeckSide::B);
        const float half = L.cover_side / 2;
        const ImRect cover(L.cover_centre.x - half, L.cover_centre.y - half, L.cover_centre.x + half,
                           L.cover_centre.y + half);
        const ImRect wave(vec2(L.wave_min), vec2(L.wave_max));
        for (const auto& v : dl->VtxBuffer)
            if (v.col == col && (cover.Contains(v.pos) || wave.Contains(v.pos))) return true;
        return false;
    };
    const ImU32 analysing = IM_COL32(96, 96, 96, 255), jacket = IM_COL32(160, 160, 160, 255);
    EXPECT_TRUE(has(a, IM_COL32(92, 92, 92, 255)));
    EXPECT_FALSE(has(a, analysing));
    EXPECT_TRUE(has(b, analysing)) << "WAVEFORM ANALYZING...";
    EXPECT_FALSE(has(b, IM_COL32(92, 92, 92, 255)));
    EXPECT_TRUE(has(a, jacket) && has(b, jacket)) << "JACKET without a cover";

    // A cover texture is drawn in the box; the skin's platter is cut from the skin texture.
    app_->cover_textures.insert("/music/a.mp3", reinterpret_cast<TextureId>(std::uintptr_t{77}));
    frame();
    // The list is fetched again because the frame just drawn has replaced the earlier one.
    a = card_draw_list("deck_a");
    bool cover = false, skin = false;
    for (const auto& cmd : a->CmdBuffer) {
        // Pictures cannot be recognised by vertex colour, so the draw commands are searched for
        // the texture each one uses.
        cover = cover || cmd.TextureId == reinterpret_cast<TextureId>(std::uintptr_t{77});
        skin = skin || cmd.TextureId == app_->skin_texture;
    }
    EXPECT_TRUE(cover);
    EXPECT_TRUE(skin);
    EXPECT_FALSE(has(a, jacket));
}

// Titles and artists come from the files: drawn as they are, whatever characters they hold.
using DeckCardTextsOnScreen = WithGui<DeckCards>;

// These texts would be damaged if used as a format or an ImGui label: %s would read an argument
// that is not there, and everything from ## on would be hidden.
TEST_F(DeckCardTextsOnScreen, TitlesAndArtistsAreDrawnAsTheyAre) {
    app_->library[0].title = "100% Groove %s ##Edit";
    app_->library[0].artist = "DJ %d ##2";
    start();
    // Without this limit the list panel's copy of the title could satisfy the check even if the
    // card drew it wrongly.
    ui.only_in({"DECK A###"});  // not the list panel, which shows them too
    ui.steps(2);
    EXPECT_TRUE(ui.shows("100% Groove %s ##Edit")) << ui.all_texts();
    EXPECT_TRUE(ui.shows("DJ %d ##2")) << ui.all_texts();
    EXPECT_TRUE(ui.shows("BPM 128.0")) << ui.all_texts();
    EXPECT_TRUE(ui.shows("00:00 / 03:20")) << ui.all_texts();
}

}  // namespace
}  // namespace qv::testing
