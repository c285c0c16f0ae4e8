/*
 * Renders the mix block by block without an output device and checks both the samples and the
 * events sent along the way. A test fills the MixState shared through MixRig with decks, gains,
 * microphone samples or a tap, builds a MixSource on it, and lets render() pull blocks and collect
 * events. The state stays shared, so tests also change it between renders and read back what the
 * mixer left there. A block is 512 stereo frames and status events come every 2,048 frames, so
 * four blocks give one round of reports.
 */
#include "audio/mix_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/support/fakes.h"

namespace qv {
namespace {

using test::MixRig;

// Samples are interleaved left and right: frame n starts at samples[2 * n].
struct Rendered {
    std::vector<float> samples;
    std::vector<EngineEvent> events;
};

// Draining after each block keeps events in the order they were sent and leaves none over for the
// next call, so counts cover just these blocks.
Rendered render(MixRig& rig, MixSource& src, std::size_t blocks) {
    Rendered r;
    for (std::size_t i = 0; i < blocks; ++i) {
        auto b = src.render_block();
        r.samples.insert(r.samples.end(), b.begin(), b.end());
        auto evs = test::drain(rig.events);
        r.events.insert(r.events.end(), evs.begin(), evs.end());
    }
    return r;
}

// With both gains neutral the output equals the deck's samples, which lets tests compare floats
// exactly.
void plain(MixState& s) {
    s.auto_gain = false;
    s.master_gain = 1.0f;
}

TEST(MixSource, SilenceWithoutDecksAndMetersOnlyWithATap) {
    MixRig rig;
    MixSource src(rig.state);
    auto r = render(rig, src, 8);
    for (float x : r.samples) ASSERT_EQ(x, 0.0f);
    EXPECT_TRUE(r.events.empty());

    auto parts = make_stream_tap();
    // A tap alone is enough to get meters; with no deck loaded they are the only events.
    rig.state->tap = parts.tap;
    r = render(rig, src, 8);
    auto meters = test::only<event::Meters>(r.events);
    ASSERT_EQ(meters.size(), 2u);  // every 2,048 frames
    EXPECT_EQ(meters[0].out_left, 0.0f);
    EXPECT_EQ(meters[0].mic, 0.0f);
    EXPECT_EQ(r.events.size(), 2u);
}

TEST(MixSource, FillHandsOutBlocksInOrderAcrossCalls) {
    MixRig rig;
    plain(*rig.state);
    std::vector<float> samples;
    // Dividing by a power of two keeps every value exact, and the largest, about 0.49, stays below
    // the clip limit.
    for (int i = 0; i < 4'000; ++i) samples.push_back(static_cast<float>(i) / 8'192.0f);
    rig.state->current.emplace("/a.wav", 1, std::nullopt, 1.0f, std::nullopt,
                               std::make_unique<test::SampleList>(samples));
    MixSource src(rig.state);
    std::vector<float> out(3'000);
    // Seven samples end in the middle of a stereo frame, and the next call runs past the
    // 1,024-sample block, so fill must remember its place within a block.
    src.fill(std::span(out).subspan(0, 7));
    src.fill(std::span(out).subspan(7, 1'500));
    src.fill(std::span(out).subspan(1'507));
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], samples[i]) << i;
}

TEST(MixSource, ClipsAt098AndMetersShowIt) {
    struct Case {
        std::string name;
        float level;
        float master;
        float want;
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Case> cases = {
        {"1.5 clips", 1.5f, 1.0f, 0.98f},
        {"-1.5 clips", -1.5f, 1.0f, -0.98f},
        {"master gain applies before the limit", 0.5f, 0.8f, 0.4f},
        {"a gain that is not a number gives silence", 0.5f, nan, 0.0f},
    };
    for (const auto& c : cases) {
        MixRig rig;
        plain(*rig.state);
        rig.state->master_gain = c.master;
        rig.state->current = test::make_deck(test::track_of_secs(10, test::constant(c.level)), 1);
        MixSource src(rig.state);
        auto r = render(rig, src, 4);
        for (float x : r.samples) ASSERT_EQ(x, c.want) << c.name;
        auto meters = test::only<event::Meters>(r.events);
        ASSERT_EQ(meters.size(), 1u) << c.name;
        // Meters are taken after the limit: a level of 1.5 shows as 0.98 here but as 1.0 in the
        // deck peak below.
        EXPECT_EQ(meters[0].out_left, std::fabs(c.want)) << c.name;
        EXPECT_EQ(meters[0].out_right, std::fabs(c.want)) << c.name;
        auto progress = test::only<event::Progress>(r.events);
        ASSERT_EQ(progress.size(), 1u);
        // Deck peaks are taken before the master gain and limited to 1.0.
        EXPECT_EQ(progress[0].peak_left, std::min(std::fabs(c.level), 1.0f)) << c.name;
    }
}

TEST(MixSource, StatusEventsEvery2048Frames) {
    MixRig rig;
    plain(*rig.state);
    rig.state->current = test::make_deck(test::track_of_secs(10, test::constant(0.5f)), 7);
    // At this rate 2,048 output frames move the track by 2,088.96 frames, about 0.0474 s.
    rig.state->current->rate = 1.02f;
    MixSource src(rig.state);
    auto r = render(rig, src, 8);
    // Two rounds of Rates, Progress and Meters, in that order, which is why the second Progress is
    // at index 4.
    ASSERT_EQ(r.events.size(), 6u);
    auto rates = std::get<event::Rates>(r.events[0]);
    EXPECT_EQ(rates.play_id, 7u);
    EXPECT_EQ(rates.rate, 1.02f);
    EXPECT_FALSE(rates.outgoing_rate.has_value());
    auto progress = std::get<event::Progress>(r.events[1]);
    EXPECT_EQ(progress.play_id, 7u);
    EXPECT_NEAR(progress.position.as_secs_f64(), 2'048 * 1.02 / 44'100, 1e-6);
    EXPECT_TRUE(std::holds_alternative<event::Meters>(r.events[2]));
    auto progress2 = std::get<event::Progress>(r.events[4]);
    EXPECT_NEAR(progress2.position.as_secs_f64(), 4'096 * 1.02 / 44'100, 1e-6);
}

TEST(MixSource, CrossfadeReportsBothDecksAndItsProgress) {
    MixRig rig;
    auto& s = *rig.state;
    plain(s);
    s.current = test::make_deck(test::track_of_secs(10, test::constant(0.5f)), 2);
    s.outgoing = test::make_deck(test::track_of_secs(10, test::constant(0.5f)), 1, 1.03f);
    // The fade lasts eight blocks, so this first render covers half of it.
    s.fade_len = 4'096;
    MixSource src(rig.state);
    auto r = render(rig, src, 4);
    auto fades = test::only<event::FadeProgress>(r.events);
    // Fade progress comes with every block, not every 2,048 frames: 512 / 4,096 = 0.125 after the
    // first.
    ASSERT_EQ(fades.size(), 4u);
    EXPECT_FLOAT_EQ(fades[0].progress, 0.125f);
    EXPECT_FLOAT_EQ(fades[3].progress, 0.5f);
    auto rates = test::only<event::Rates>(r.events);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].outgoing_rate, 1.03f);
    auto out = test::only<event::OutgoingProgress>(r.events);
    ASSERT_EQ(out.size(), 1u);
    // Equal power: sin for the incoming deck, cos for the outgoing one.
    EXPECT_NEAR(out[0].peak_left, 0.5f * std::cos(1'536.0f / 4'096.0f * static_cast<float>(M_PI) / 2), 1e-6);
    // Frame 1,024 is a quarter of the way in: 0.5 * (0.383 + 0.924), about 0.653.
    const float quarter = r.samples[2 * 1'024];
    EXPECT_NEAR(quarter, 0.5 * (std::sin(0.125 * M_PI) + std::cos(0.125 * M_PI)), 1e-5);

    r = render(rig, src, 4);
    EXPECT_FALSE(s.outgoing.has_value());
    EXPECT_EQ(test::count_of<event::FadeFinished>(r.events), 1u);
    EXPECT_EQ(test::count_of<event::FadeProgress>(r.events), 3u);  // none after the block that ended it
}

TEST(MixSource, EndedOnceThenSilence) {
    MixRig rig;
    plain(*rig.state);
    // 1,000 frames end inside the second block, so the rest of that block has to be filled with
    // silence.
    test::TrackSpec spec{test::constant(0.5f), 1'000, std::nullopt, std::nullopt, std::nullopt};
    rig.state->current = test::make_deck(spec, 4);
    MixSource src(rig.state);
    auto r = render(rig, src, 8);
    auto ended = test::only<event::Ended>(r.events);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].play_id, 4u);
    EXPECT_FALSE(rig.state->current.has_value());
    EXPECT_EQ(r.samples[2 * 999], 0.5f);
    for (std::size_t i = 2 * 1'000; i < r.samples.size(); ++i) ASSERT_EQ(r.samples[i], 0.0f) << i;
}

TEST(MixSource, TrackThatRunsOutEarlyCutsToTheNextWithoutASilentFrame) {
    MixRig rig;
    auto& s = *rig.state;
    plain(s);
    s.start_before_end = 0.0f;
    // Reports 10 s but ends after 9 s; the time rule has not fired yet when it runs out.
    test::TrackSpec early{test::constant(0.25f), 9 * 44'100, TimeSpan{10, 0}, std::nullopt, std::nullopt};
    s.current = test::make_deck(early, 1);
    s.next = test::make_deck(test::track_of_secs(20, test::constant(0.5f)), 2);
    MixSource src(rig.state);
    // The track ends at frame 396,900, which is 100 frames into block 775 counted from zero, so
    // the switch must happen inside a block. The two extra blocks cover it.
    auto r = render(rig, src, 9 * 44'100 / 512 + 2);
    const std::size_t end = 9 * 44'100;
    EXPECT_EQ(r.samples[2 * (end - 1)], 0.25f);
    EXPECT_EQ(r.samples[2 * end], 0.5f);  // full level at once
    EXPECT_FALSE(s.outgoing.has_value());
    auto switched = test::only<event::Switched>(r.events);
    ASSERT_EQ(switched.size(), 1u);
    // The hard cut still reports a finished fade, and no Ended is sent because the next deck takes
    // over.
    EXPECT_EQ(test::count_of<event::FadeFinished>(r.events), 1u);
    EXPECT_EQ(test::count_of<event::Ended>(r.events), 0u);
}

TEST(MixSource, MicrophoneDucksTheMusic) {
    MixRig rig;
    auto& s = *rig.state;
    plain(s);
    s.mic_active = true;
    s.mic_gain = 1.0f;
    s.current = test::make_deck(test::track_of_secs(10, test::constant(0.5f)), 1);
    MixSource src(rig.state);
    auto feed = [&](float v, std::size_t n) {
        // The queue is shared with the capture callback, so its samples are touched under its
        // mutex.
        std::lock_guard lock(s.mic_queue->mutex);
        // assign replaces what is there, so a feed of 512 mono samples lasts exactly one block.
        s.mic_queue->samples.assign(n, v);
    };
    feed(0.02f, 512);
    auto r = render(rig, src, 1);
    // Time constant 250 frames down: after 512 frames about 13 % of the way is left.
    EXPECT_NEAR(s.duck_gain, 0.25 + 0.75 * std::exp(-512.0 / 250.0), 0.01);
    // Only the music is ducked; the microphone is added at its own gain: about 0.347 * 0.5 + 0.02.
    EXPECT_NEAR(r.samples[2 * 511], s.duck_gain * 0.5f + 0.02f, 1e-3);
    // 40 blocks are about 82 time constants, enough to settle at the floor of 0.25.
    for (int i = 0; i < 40; ++i) {
        feed(0.02f, 512);
        render(rig, src, 1);
    }
    EXPECT_NEAR(s.duck_gain, 0.25f, 1e-3);

    // Silence: back up with a time constant of 25,000 frames (0.57 s).
    const std::size_t blocks = 25'088 / 512;
    render(rig, src, blocks);
    EXPECT_NEAR(s.duck_gain, 1.0 - 0.75 * std::exp(-25'088.0 / 25'000.0), 0.01);

    // Below the threshold the microphone is heard but ducks nothing.
    s.duck_gain = 1.0f;
    feed(0.01f, 512);
    r = render(rig, src, 1);
    EXPECT_EQ(s.duck_gain, 1.0f);
    EXPECT_NEAR(r.samples[0], 0.51f, 1e-6);
    // Four blocks always contain one report, wherever the 2,048-frame cycle stands.
    auto meters = test::only<event::Meters>(render(rig, src, 4).events);
    ASSERT_FALSE(meters.empty());
}

TEST(MixSource, PausedDecksHoldWhileTheMicrophoneSounds) {
    MixRig rig;
    auto& s = *rig.state;
    plain(s);
    s.current = test::make_deck(test::track_of_secs(10, test::constant(0.5f)), 1);
    MixSource src(rig.state);
    render(rig, src, 4);
    s.paused = true;
    s.mic_active = true;
    s.mic_gain = 1.0f;
    {
        std::lock_guard lock(s.mic_queue->mutex);
        // Enough for four of the eight blocks rendered next: the first meter sees the microphone,
        // the last samples find the queue empty.
        s.mic_queue->samples.assign(4 * 512, 0.1f);
    }
    auto r = render(rig, src, 8);
    // Still the 2,048 frames from before the pause, as a paused deck does not advance.
    EXPECT_EQ(s.current->frames, 2'048u);
    auto progress = test::only<event::Progress>(r.events);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].position, progress[1].position);
    EXPECT_EQ(progress[0].peak_left, 0.0f);
    EXPECT_NEAR(r.samples[0], 0.1f, 1e-6);  // the microphone alone
    EXPECT_EQ(r.samples.back(), 0.0f);      // queue used up: silence, no wait
    auto meters = test::only<event::Meters>(r.events);
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_NEAR(meters[0].mic, 0.1f, 1e-6);
}

TEST(MixSource, MicrophoneOffEmptiesTheQueueEveryBlock) {
    MixRig rig;
    auto& s = *rig.state;
    {
        std::lock_guard lock(s.mic_queue->mutex);
        // Far more than one block could use, so an empty queue afterwards means the samples were
        // thrown away, not played.
        s.mic_queue->samples.assign(3'000, 0.5f);
    }
    MixSource src(rig.state);
    auto r = render(rig, src, 1);
    EXPECT_TRUE(s.mic_queue->samples.empty());
    EXPECT_EQ(r.samples[0], 0.0f);
}

TEST(MixSource, FullTapChannelClearsLiveAndStopsOffering) {
    MixRig rig;
    auto parts = make_stream_tap();
    parts.tap.live->store(true);
    rig.state->tap = parts.tap;
    MixSource src(rig.state);
    // Fills the channel exactly; live drops only when the next chunk finds no room.
    render(rig, src, kChunkChannelCapacity);
    EXPECT_TRUE(parts.tap.live->load());
    render(rig, src, 1);
    EXPECT_FALSE(parts.tap.live->load());
    auto first = parts.receiver.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), kBlockSamples);
    render(rig, src, 4);
    // One slot was freed by try_recv, yet nothing new arrives: once live is cleared, free room
    // alone does not restart the stream.
    EXPECT_EQ(parts.receiver.pending(), kChunkChannelCapacity - 1);
}

TEST(MixSource, TapReceivesTheMixBeforeTheMonitorVolume) {
    MixRig rig;
    plain(*rig.state);
    rig.state->current = test::make_deck(test::track_of_secs(10, test::ramp()), 1);
    auto parts = make_stream_tap();
    parts.tap.live->store(true);
    rig.state->tap = parts.tap;
    MixSource src(rig.state);
    auto r = render(rig, src, 3);
    std::vector<float> streamed;
    while (auto c = parts.receiver.try_recv()) streamed.insert(streamed.end(), c->begin(), c->end());
    // The chunks joined together must match the rendered blocks exactly, with none missing or out
    // of order.
    EXPECT_EQ(streamed, r.samples);
}

}  // namespace
}  // namespace qv
