#include "audio/transitions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/support/fakes.h"

namespace qv {
namespace {

using test::EngineRig;
using test::has;

constexpr std::uint64_t kRate = 44'100;

// Loads A, prepares B, applies `settings`; both decks come from `a` and `b`.
struct Scenario {
    test::TrackSpec a;
    test::TrackSpec b;
    command::SetMixSettings settings = test::mix_settings();
    std::optional<float> bpm_a;
    std::optional<float> bpm_b;
    std::optional<SharedBeatMap> map_a;
    std::optional<SharedBeatMap> map_b;
};

Scenario two(test::TrackSpec a, test::TrackSpec b) {
    Scenario s;
    s.a = std::move(a);
    s.b = std::move(b);
    return s;
}

void start(EngineRig& rig, const Scenario& s) {
    rig.layers->tracks["/a.mp3"] = s.a;
    rig.layers->tracks["/b.mp3"] = s.b;
    rig.send(s.settings);
    rig.send(command::Load{"/a.mp3", s.bpm_a, 1});
    if (s.map_a) rig.send(command::SetBeatMap{1, s.map_a});
    rig.send(command::PrepareNext{"/b.mp3", s.bpm_b, 1, 2, s.map_b});
    ASSERT_TRUE(rig.state().next.has_value());
}

// Frames the old deck had played when the switch happened, read while it still fades out.
std::uint64_t switch_frame(EngineRig& rig) {
    auto& s = rig.state();
    if (s.outgoing) return s.outgoing->frames - s.fade_pos;
    return 0;
}

TEST(AutomaticTransition, CrossfadeStartsWithEightSecondsLeftAndEndsWithTheTrack) {
    EngineRig rig;
    start(rig, two(test::track_of_secs(240.0), test::track_of_secs(240.0)));
    rig.render_until(has<event::Switched>, 30'000);
    auto& s = rig.state();
    ASSERT_TRUE(s.outgoing.has_value());
    EXPECT_EQ(switch_frame(rig), 232 * kRate);
    EXPECT_EQ(s.fade_len, 352'800u);
    EXPECT_EQ(s.current->play_id, 2u);
    // The old deck has exactly the crossfade's length left.
    EXPECT_EQ(s.outgoing->frames + (s.fade_len - s.fade_pos), 240 * kRate);

    rig.render_until(has<event::FadeFinished>, 1'000);
    EXPECT_FALSE(s.outgoing.has_value());
    EXPECT_EQ(s.fade_pos, s.fade_len);
    auto switched = test::only<event::Switched>(rig.seen);
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].play_id, 2u);
    EXPECT_EQ(switched[0].path, "/b.mp3");
    EXPECT_EQ(test::count_of<event::FadeFinished>(rig.seen), 1u);
    EXPECT_EQ(test::count_of<event::Ended>(rig.seen), 0u);
}

TEST(AutomaticTransition, CrossfadeLength) {
    struct Case {
        std::string name;
        double a_secs;
        double b_secs;
        float fade;
        float start_before_end;
        std::uint64_t switch_at;
        std::uint64_t fade_len;
    };
    std::vector<Case> cases = {
        {"next track of 5 s caps the fade at 4.5 s", 60, 5, 8, 8, 52 * kRate, 198'450},
        {"start 3 s before the end: the rest of the track caps it", 60, 60, 8, 3, 57 * kRate, 3 * kRate},
        // 0.9 × 6 in 32-bit floats is 5.3999996 s
        {"a short current track caps it at 0.9 of its length", 6, 60, 8, 8, 0, 238'139},
        {"fade 2 s", 60, 60, 2, 8, 52 * kRate, 2 * kRate},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        Scenario s = two(test::track_of_secs(c.a_secs), test::track_of_secs(c.b_secs));
        s.settings.fade = c.fade;
        s.settings.start_before_end = c.start_before_end;
        start(rig, s);
        rig.render_until(has<event::Switched>, 10'000);
        EXPECT_EQ(switch_frame(rig), c.switch_at) << c.name;
        EXPECT_EQ(rig.state().fade_len, c.fade_len) << c.name;
    }
}

TEST(AutomaticTransition, FadeZeroCutsWithBothEventsInOneBlock) {
    EngineRig rig;
    Scenario s = two(test::track_of_secs(30.0, test::constant(0.25f)), test::track_of_secs(30.0, test::constant(0.5f)));
    s.settings.fade = 0.0f;
    rig.layers->tracks["/a.mp3"] = s.a;
    start(rig, s);
    std::vector<float> out;
    std::vector<EngineEvent> block_events;
    for (int i = 0; i < 3'000 && block_events.empty(); ++i) {
        auto block = rig.source().render_block();
        out.insert(out.end(), block.begin(), block.end());
        for (auto& e : test::drain(rig.events))
            if (std::holds_alternative<event::Switched>(e) || std::holds_alternative<event::FadeFinished>(e))
                block_events.push_back(e);
    }
    ASSERT_EQ(block_events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<event::Switched>(block_events[0]));
    EXPECT_TRUE(std::holds_alternative<event::FadeFinished>(block_events[1]));
    EXPECT_FALSE(rig.state().outgoing.has_value());
    // Frame 22 s × 44,100 is the first one of the next track, at full level.
    const std::size_t cut = 22 * kRate;
    ASSERT_GT(out.size(), 2 * cut + 2);
    EXPECT_EQ(out[2 * (cut - 1)], 0.25f);
    EXPECT_EQ(out[2 * cut], 0.5f);
}

// A 300 s track of steady music that stops at `stop_at` s; the next track waits. A `spike`
// puts one corrupt sample of that value into the music at 100 s.
Scenario drop_setup(double length, double stop_at, float spike = 0.0f) {
    auto music = [stop = static_cast<std::uint64_t>(stop_at * 44'100), spike](std::uint64_t i) {
        float v = i < stop ? 0.25f : 0.0f;
        if (spike != 0.0f && i == 100 * 44'100) return std::pair{spike, v};
        return std::pair{v, v};
    };
    Scenario s = two(test::track_of_secs(length, music), test::track_of_secs(60.0));
    s.settings.drop_db = 6.0f;
    s.settings.hold = 3.0f;
    s.settings.tail = 90.0f;
    s.settings.detect = true;
    return s;
}

TEST(AutomaticTransition, VolumeDropRule) {
    struct Case {
        std::string name;
        double length;
        double stop_at;
        float fade;
        bool detect;
        std::uint64_t min_frame;
        std::uint64_t max_frame;
        float spike = 0.0f;
    };
    const std::uint64_t hold = 132'300;
    std::vector<Case> cases = {
        // The level needs about 0.35 s to fall below a quarter of the peak, then holds 3 s.
        {"music stops 40 s before the end", 300, 260, 8, true, 260 * kRate + hold, 260 * kRate + hold + kRate / 2},
        {"detect off: time rule", 300, 260, 8, false, 292 * kRate, 292 * kRate},
        {"fade 0: time rule", 300, 260, 0, true, 292 * kRate, 292 * kRate},
        // Window starts at max(100 − 90, 50) = 50 s: the drop at 20 s counts only from there.
        {"never in the first half", 100, 20, 8, true, 50 * kRate + hold - 1, 50 * kRate + hold - 1},
        // A corrupt sample long before the drop leaves the level able to see it.
        {"a sample of 1e20 earlier", 300, 260, 8, true, 260 * kRate + hold, 260 * kRate + hold + kRate / 2, 1e20f},
        {"a sample of 3e38 earlier", 300, 260, 8, true, 260 * kRate + hold, 260 * kRate + hold + kRate / 2, 3e38f},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        Scenario s = drop_setup(c.length, c.stop_at, c.spike);
        s.settings.fade = c.fade;
        s.settings.detect = c.detect;
        start(rig, s);
        const std::size_t blocks = rig.render_until(has<event::Switched>, 30'000);
        // The old deck started with the first block and the new one plays from the switch on.
        const std::uint64_t at = blocks * 512 - rig.state().current->frames;
        EXPECT_GE(at, c.min_frame) << c.name;
        EXPECT_LE(at, c.max_frame) << c.name;
    }
}

TEST(AutomaticTransition, NoDropWithinFiveSecondsOfASeek) {
    EngineRig rig;
    start(rig, drop_setup(300, 260));
    rig.render(4);
    rig.send(command::Seek{1, TimeSpan{259, 0}});
    ASSERT_EQ(test::count_of<event::Seeked>(test::drain(rig.events)), 1u);
    rig.render_until(has<event::Switched>, 30'000);
    // Counting starts only 220,500 frames after the seek; it then holds 132,300 frames.
    EXPECT_EQ(switch_frame(rig), 259 * kRate + 220'500 + 132'300 - 1);
}

// Tracks of 60 s with tempo match on; the current one at 124 BPM, the next at 128 BPM.
Scenario beat_setup() {
    Scenario s = two(test::track_of_secs(60.0), test::track_of_secs(60.0));
    s.settings.tempo_match = true;
    s.bpm_a = 124.0f;
    s.bpm_b = 128.0f;
    s.map_a = test::beat_grid(124.0f, 0.0, 0.4839, 120);
    s.map_b = test::beat_grid(128.0f, 0.5, 60.0 / 128.0, 120);
    return s;
}

TEST(AutomaticTransition, BeatAlignedStart) {
    EngineRig rig;
    start(rig, beat_setup());
    EXPECT_FLOAT_EQ(rig.state().next->rate, 0.96875f);
    const std::size_t to_trigger = 52 * kRate / 512 + 1;
    rig.render(to_trigger);
    ASSERT_FALSE(rig.state().transition.is_idle());
    const double d = 0.5 / 0.96875;
    const double t = 52.0 + d;
    const double b = std::ceil(t / 0.4839) * 0.4839;
    EXPECT_NEAR(*rig.state().transition.scheduled_start_at, b - d, 1e-9);

    rig.render_until(has<event::Switched>, 1'000);
    const std::uint64_t at = switch_frame(rig);
    // The next track's first beat, d seconds after its start, lands on the playing track's beat b.
    EXPECT_NEAR(static_cast<double>(at) / 44'100.0 + d, b, 1.0 / 44'100.0);
    EXPECT_GT(at, 52 * kRate);
}

TEST(AutomaticTransition, BeatAlignedStartFallsBackToAtOnce) {
    struct Case {
        std::string name;
        std::function<void(Scenario&)> change;
    };
    std::vector<Case> cases = {
        {"next beat more than 1 s away", [](Scenario& s) { s.map_a = test::beat_grid(124.0f, 0.816, 1.9, 31); }},
        {"first beat of the next track 2.5 s in",
         [](Scenario& s) {
             s.bpm_b = 124.0f;
             s.map_b = test::beat_grid(124.0f, 2.5, 0.4839, 100);
         }},
        {"tempo match off", [](Scenario& s) { s.settings.tempo_match = false; }},
        {"low confidence", [](Scenario& s) { s.map_b = test::beat_grid(128.0f, 0.5, 60.0 / 128.0, 120, 0.6f); }},
        {"tempos too far apart", [](Scenario& s) { s.map_b = test::beat_grid(150.0f, 0.5, 0.4, 120); }},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        Scenario s = beat_setup();
        c.change(s);
        start(rig, s);
        rig.render_until(has<event::Switched>, 10'000);
        EXPECT_EQ(switch_frame(rig), 52 * kRate) << c.name;
    }
}

TEST(AutomaticTransition, SetBeatMapCancelsAScheduledStart) {
    EngineRig rig;
    start(rig, beat_setup());
    rig.render(52 * kRate / 512 + 1);
    ASSERT_FALSE(rig.state().transition.is_idle());
    const std::uint64_t frames_now = rig.state().current->frames;
    rig.send(command::SetBeatMap{99, std::nullopt});  // id does not match: map stays, schedule goes
    EXPECT_TRUE(rig.state().transition.is_idle());
    EXPECT_TRUE(rig.state().current->beat_map.has_value());
    rig.send(command::SetBeatMap{1, std::nullopt});
    EXPECT_FALSE(rig.state().current->beat_map.has_value());
    // Re-decided on the next frame: without a map the start happens at once.
    rig.render_until(has<event::Switched>, 1);
    EXPECT_EQ(switch_frame(rig), frames_now);
}

TEST(PhaseLock, MovesTheRateTowardTheCorrectedTempoRatio) {
    struct Case {
        std::string name;
        double out_phase;
        double cur_phase;
        float out_rate;
        double target;
    };
    std::vector<Case> cases = {
        {"quarter beat behind: correction limited to 0.015", 0.5, 0.25, 1.0f, 1.015},
        {"0.1 beat ahead", 0.2, 0.3, 1.0f, 1.0 * (1 - 0.008)},
        {"in phase, outgoing at 1.05", 0.4, 0.4, 1.05f, 1.05},
        {"wraps: 0.95 against 0.05 is 0.1 behind", 0.05, 0.95, 1.0f, 1.008},
    };
    for (const auto& c : cases) {
        test::MixRig rig;
        auto& s = *rig.state;
        s.tempo_match = true;
        auto map = test::beat_grid(120.0f, 0.0, 0.5, 100);
        s.outgoing = test::make_deck(test::track_of_secs(60), 1, c.out_rate);
        s.outgoing->beat_map = map;
        s.outgoing->time_offset = 10.0 + 0.5 * c.out_phase;
        s.current = test::make_deck(test::track_of_secs(60), 2);
        s.current->beat_map = map;
        s.current->time_offset = 20.0 + 0.5 * c.cur_phase;
        for (int i = 0; i < 11'025; ++i) phase_lock(s);
        const double want = 1.0 + (c.target - 1.0) * (1.0 - std::exp(-1.0));
        // The rate moves in 32-bit steps of a few units in the last place, so allow 2 % of the move.
        EXPECT_NEAR(s.current->rate, want, 0.02 * std::fabs(want - 1.0) + 1e-6) << c.name;
    }
}

TEST(StartTransition, RunOutWhileFadingReleasesTheOlderDeck) {
    test::MixRig rig;
    auto& s = *rig.state;
    s.fade = 8.0f;
    s.current = test::make_deck(test::track_of_secs(60), 1);
    s.next = test::make_deck(test::track_of_secs(60), 2);
    s.current->frames = 56 * kRate;
    start_transition(s);
    ASSERT_TRUE(s.outgoing.has_value());
    EXPECT_EQ(s.fade_len, 4 * kRate);
    s.next = test::make_deck(test::track_of_secs(60), 3);
    start_transition(s, /*ran_out=*/true);
    EXPECT_FALSE(s.outgoing.has_value());
    EXPECT_EQ(s.fade_len, 0u);
    EXPECT_EQ(s.current->play_id, 3u);
    auto evs = test::drain(rig.events);
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<event::Switched>(evs[0]));
    EXPECT_TRUE(std::holds_alternative<event::Switched>(evs[1]));
    EXPECT_TRUE(std::holds_alternative<event::FadeFinished>(evs[2]));
}

}  // namespace
}  // namespace qv
