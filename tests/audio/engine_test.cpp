/*
 * Sends the audio engine commands on the test's own thread and checks what comes back, with fake
 * layers standing for files, output and microphone. Apart from the opening test of the wake
 * filter, a test builds a rig, registers the tracks it needs, sends commands, and then compares
 * the drained events and the shared mix state with what it expects. Playback moves on only when a
 * test renders blocks of 512 frames by hand, so frame counts are exact. Events queue up until
 * drained, so many tests empty the queue just before the command they are about.
 */
#include "audio/engine_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "audio/transitions.h"
#include "common/overloaded.h"

#include "audio/support/fakes.h"

namespace qv {
namespace {

using test::EngineRig;

// Puts a fake track in place under a path. This must come before the command that opens it, since
// opening an unregistered path fails with "No such file or directory".
void add(EngineRig& rig, const std::string& path, double secs) { rig.layers->tracks[path] = test::track_of_secs(secs); }

// The filter keeps state between calls: it remembers the last mix settings it was given, and
// another kind of command in between does not make it forget them.
TEST(Engine, OnlyARepeatOfTheLastMixSettingsLetsTheThreadSleep) {
    auto settings = [](float gain, float fade = 8.0f) {
        command::SetMixSettings s;
        s.master_gain = gain;
        s.fade = fade;
        return s;
    };
    command::SetMixSettings reset = settings(0.8f);
    reset.reset_tempo = true;
    // NaN is unequal to itself, so settings holding it can never count as a repeat. This is why
    // both of the last two steps wake the thread.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step {
        EngineCommand command;
        bool wakes;
    };
    // Only the settings sent last are compared, not all that were seen: 0.8 after 0.5 wakes again
    // although 0.8 came earlier. After Stop, 0.8 is still a repeat. The reset flag is part of the
    // comparison, so 0.8 with reset differs from plain 0.8, while sending it a second time does
    // not wake.
    const std::vector<Step> steps = {
        {settings(0.8f), true},        {settings(0.8f), false},  {settings(0.8f), false},
        {command::Stop{}, true},       {settings(0.8f), false},  {settings(0.5f), true},
        {settings(0.8f), true},        {reset, true},            {reset, false},
        {settings(0.8f, nan), true},   {settings(0.8f, nan), true},
    };
    // One filter serves the whole loop, so the result of a step depends on the steps before it and
    // their order matters.
    auto wakes = wake_unless_repeated_settings();
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(wakes(steps[i].command), steps[i].wakes) << "step " << i;
}

// No command is sent here, so these are the values the engine works with until the first settings
// arrive. Building the engine does not open the output.
TEST(Engine, DefaultsBeforeAnyMixSettings) {
    EngineRig rig;
    const MixState& s = rig.state();
    EXPECT_EQ(s.fade, 8.0f);
    EXPECT_FALSE(s.start_before_end.has_value());
    EXPECT_EQ(s.drop_db, 6.0f);
    EXPECT_EQ(s.hold, 3.0f);
    EXPECT_EQ(s.tail, 90.0f);
    EXPECT_EQ(s.master_gain, 0.8f);
    EXPECT_TRUE(s.auto_gain);
    EXPECT_FALSE(s.tempo_match);
    EXPECT_TRUE(s.detect);
    EXPECT_EQ(s.mic_gain, 0.7f);
    EXPECT_EQ(rig.engine->monitor_volume(), 0.7f);
    EXPECT_FALSE(rig.engine->output_open());
}

// A volume sent before the output exists is remembered and applied when the first load opens it.
// It is limited on the way: 1.5 arrives as 1.0.
TEST(Engine, LoadOpensTheOutputOnceAndReportsTheDuration) {
    EngineRig rig;
    add(rig, "/a.mp3", 200.0);
    rig.send(command::SetMonitorVolume{1.5f});
    EXPECT_FALSE(rig.engine->output_open());  // volume alone does not open it
    rig.send(command::Load{"/a.mp3", 120.0f, 5});
    ASSERT_TRUE(rig.engine->output_open());
    EXPECT_EQ(rig.layers->output->volume(), 1.0f);
    auto evs = test::drain(rig.events);
    ASSERT_EQ(evs.size(), 1u);
    auto loaded = std::get<event::Loaded>(evs[0]);
    EXPECT_EQ(loaded.play_id, 5u);
    EXPECT_EQ(loaded.duration, TimeSpan::from_secs_f64(200.0));
    EXPECT_EQ(rig.state().current->bpm, 120.0f);
    // A second load uses the output that is already open, so the count stays at 1, and a later
    // volume change reaches that output directly.
    rig.send(command::Load{"/a.mp3", std::nullopt, 6});
    EXPECT_EQ(rig.layers->output_opens, 1);
    rig.send(command::SetMonitorVolume{0.25f});
    EXPECT_EQ(rig.layers->output->volume(), 0.25f);
}

// A load that fails must not cost the listener the music: neither the current nor the prepared
// deck is given up for it.
TEST(Engine, FailedLoadLeavesThePlayingDecksAlone) {
    EngineRig rig;
    add(rig, "/a.mp3", 200.0);
    add(rig, "/b.mp3", 200.0);
    rig.send(command::Load{"/a.mp3", std::nullopt, 1});
    rig.send(command::PrepareNext{"/b.mp3", std::nullopt, 1, 2, std::nullopt});
    // Throws away the events of the setup, so that the single event expected below can only come
    // from the failing load.
    test::drain(rig.events);
    rig.send(command::Load{"/missing.mp3", std::nullopt, 3});
    auto evs = test::drain(rig.events);
    ASSERT_EQ(evs.size(), 1u);
    auto failed = std::get<event::LoadFailed>(evs[0]);
    EXPECT_EQ(failed.message, "No such file or directory");
    // The failure carries the id of the request that failed, 3, not that of the deck still
    // playing, 1.
    EXPECT_EQ(failed.play_id, 3u);
    EXPECT_EQ(rig.state().current->play_id, 1u);
    EXPECT_EQ(rig.state().next->play_id, 2u);
}

// Load, microphone and stream tap all need the output. When it cannot open, each of them reports
// the failure through its own event, and none leaves anything behind in the state.
TEST(Engine, OutputThatCannotOpenDropsTheCommandAndIsTriedAgain) {
    // The layer says so, or throws: the same failure either way.
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "error");
        EngineRig rig;
        add(rig, "/a.mp3", 10.0);
        if (throws) {
            // The fake calls this hook with the kind of thing being opened and its name, so the
            // test can choose which open throws.
            rig.layers->fault = [](std::string_view open, const std::string&) {
                if (open == "output") throw std::runtime_error("no audio device");
            };
        } else {
            rig.layers->output_error = "no audio device";
        }
        rig.send(command::Load{"/a.mp3", std::nullopt, 1});
        rig.send(command::SetMic{"", 1.0f, true});
        rig.send(command::SetStreamTap{make_stream_tap().tap});
        auto evs = test::drain(rig.events);
        ASSERT_EQ(evs.size(), 3u);
        EXPECT_EQ(std::get<event::LoadFailed>(evs[0]).message, "音声出力を開けません: no audio device");
        EXPECT_EQ(std::get<event::LoadFailed>(evs[0]).play_id, 1u);
        EXPECT_EQ(std::get<event::MicFailed>(evs[1]).message, "音声出力を開けません: no audio device");
        EXPECT_EQ(std::get<event::StreamOutputFailed>(evs[2]).message, "配信音声の出力を開けません: no audio device");
        EXPECT_FALSE(rig.state().current.has_value());
        EXPECT_FALSE(rig.state().tap.has_value());
        // The microphone itself was never opened: the output is tried first and its failure ends
        // the command.
        EXPECT_EQ(rig.layers->capture_opens, 0);

        // Both ways of failing are taken away, whichever was set, so that the same engine can show
        // it tries the output afresh.
        rig.layers->output_error.reset();
        rig.layers->fault = nullptr;
        rig.send(command::Load{"/a.mp3", std::nullopt, 2});
        EXPECT_TRUE(rig.engine->output_open());
        // With an error, the three failed tries and this successful one make 4.
        EXPECT_EQ(rig.layers->output_opens, throws ? 1 : 4);  // a throw comes before the count
        EXPECT_TRUE(std::holds_alternative<event::Loaded>(test::drain(rig.events).at(0)));
    }
}

// A failure event as one line, for comparing; any other event says so.
std::string failure_line(const EngineEvent& e) {
    // The typed lambdas win over the generic one, because overload resolution prefers a
    // non-template on an equal match. The generic one takes the remaining event types, so the
    // visit compiles without naming them.
    return std::visit(Overloaded{
                          [](const event::LoadFailed& f) { return "LoadFailed " + std::to_string(f.play_id) + ": " + f.message; },
                          [](const event::SeekFailed& f) { return "SeekFailed " + std::to_string(f.play_id) + ": " + f.message; },
                          [](const event::MicFailed& f) { return "MicFailed: " + f.message; },
                          [](const event::StreamOutputFailed& f) { return "StreamOutputFailed: " + f.message; },
                          [](const auto&) { return std::string("not a failure"); },
                      },
                      e);
}

// An exception out of an open must end up as the failure event of the command that caused it,
// whatever its type, without stopping the engine or touching decks that the command was not about.
TEST(Engine, AnOpenThatThrowsFailsThatCommandAndTheMixPlaysOn) {
    using Raise = std::function<void()>;
    const Raise gives_up = [] { throw std::runtime_error("the decoder gave up"); };
    const Raise no_memory = [] { throw std::bad_alloc(); };
    // An int does not derive from std::exception and has no what(), so it needs a handler of its
    // own and is reported with the fixed text "unknown error".
    const Raise not_an_exception = [] { throw 42; };
    // One command whose open throws. The open and of fields pick the open that fails, and want is
    // the resulting event as failure_line writes it.
    struct Case {
        std::string name;
        std::string_view open;  // which open throws, and for which path or device
        std::string of;
        Raise raise;
        EngineCommand command;
        std::string want;
    };
    // The seek case names the file that is already playing, since a seek opens that file again.
    // Failures of the next track and of the microphone carry a prefix before the exception's text,
    // while those of a load or a seek show the text alone.
    const std::vector<Case> cases = {
        {"load", "track", "/c.mp3", gives_up, command::Load{"/c.mp3", std::nullopt, 3}, "LoadFailed 3: the decoder gave up"},
        {"load, out of memory", "track", "/c.mp3", no_memory, command::Load{"/c.mp3", std::nullopt, 3},
         "LoadFailed 3: std::bad_alloc"},
        {"load, not an exception", "track", "/c.mp3", not_an_exception, command::Load{"/c.mp3", std::nullopt, 3},
         "LoadFailed 3: unknown error"},
        {"next track", "track", "/c.mp3", gives_up, command::PrepareNext{"/c.mp3", std::nullopt, 1, 2, std::nullopt},
         "LoadFailed 2: 次曲を読み込めません: the decoder gave up"},
        {"seek", "track", "/a.mp3", gives_up, command::Seek{1, TimeSpan{10, 0}}, "SeekFailed 1: the decoder gave up"},
        {"microphone", "capture", "Mic B", no_memory, command::SetMic{"Mic B", 0.5f, true},
         "MicFailed: マイク（MC）を開けません: std::bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        add(rig, "/a.mp3", 100.0);
        add(rig, "/b.mp3", 100.0);
        add(rig, "/c.mp3", 100.0);
        // 0.1 s is 4,410 frames, so this track ends in its ninth block, well within the 50 blocks
        // allowed below.
        add(rig, "/short.mp3", 0.1);
        rig.send(command::Load{"/a.mp3", std::nullopt, 1});
        rig.send(command::PrepareNext{"/b.mp3", std::nullopt, 1, 2, std::nullopt});
        rig.send(command::SetMic{"Mic A", 0.5f, true});
        rig.render(2);
        test::drain(rig.events);

        // Set only after the setup, because the setup opens /a.mp3 itself: with the hook in place
        // earlier, the seek case would already fail in its first load.
        rig.layers->fault = [&](std::string_view open, const std::string& of) {
            if (open == c.open && of == c.of) c.raise();
        };
        rig.send(c.command);
        auto evs = test::drain(rig.events);
        // Exactly one event: the failure is neither lost nor reported twice.
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(failure_line(evs[0]), c.want);

        // The mix is as the failure left it: the playing deck untouched, the next one gone only
        // when it was the next track that failed, the microphone off only when it failed.
        const MixState& s = rig.state();
        ASSERT_TRUE(s.current.has_value());
        EXPECT_EQ(s.current->path, "/a.mp3");
        // Two blocks of 512 frames were rendered before the failing command, and it neither moved
        // nor restarted the deck.
        EXPECT_EQ(s.current->frames, 1'024u);
        EXPECT_EQ(s.next.has_value(), c.name != "next track");
        if (s.next) {
            EXPECT_EQ(s.next->path, "/b.mp3");
        }
        EXPECT_EQ(s.mic_active, c.name != "microphone");
        // When the new microphone fails, the old one is gone as well: Mic A was closed and Mic B
        // never opened, which leaves no live capture.
        EXPECT_EQ(rig.layers->captures_alive.load(), c.name == "microphone" ? 0 : 1);

        // The engine goes on: the deck plays, and the next load plays to its end.
        rig.render(4);
        // The two earlier blocks and these four make 6 times 512 frames, so the deck ran on
        // without a gap or a restart.
        EXPECT_EQ(rig.state().current->frames, 3'072u);
        // The hook is still set here, but it matches only the path or device of the case, so this
        // load goes through.
        rig.send(command::Load{"/short.mp3", std::nullopt, 9});
        EXPECT_TRUE(std::holds_alternative<event::Loaded>(test::drain(rig.events).at(0)));
        // Renders until the track has ended, with a limit of 50 blocks so that a track that never
        // ends fails the test instead of looping forever.
        rig.render_until(test::has<event::Ended>, 50);
        const auto ended = test::only<event::Ended>(rig.seen);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].play_id, 9u);
    }
}

// The engine holds one tap at a time. Setting a new one must let go of the old one completely, or
// its reader would never learn that the stream is over.
TEST(Engine, StreamTapOpensTheOutputAndIsReplaced) {
    EngineRig rig;
    auto first = make_stream_tap();
    rig.send(command::SetStreamTap{first.tap});
    EXPECT_TRUE(rig.engine->output_open());
    ASSERT_TRUE(rig.state().tap.has_value());
    auto second = make_stream_tap();
    rig.send(command::SetStreamTap{second.tap});
    // Once the test's own ends are gone too, the replaced tap's channel is closed.
    { StreamTap mine = std::move(first.tap); }
    { auto mine = std::move(first.connection_sender); }
    // Disconnected, rather than merely empty, means that no sender is left, so the engine kept no
    // copy of the first tap.
    EXPECT_EQ(first.receiver.try_recv().error(), RecvError::Disconnected);
    // No value takes the tap away. The whole exchange, opening the output included, sends no
    // event.
    rig.send(command::SetStreamTap{std::nullopt});
    EXPECT_FALSE(rig.state().tap.has_value());
    EXPECT_TRUE(test::drain(rig.events).empty());
}

// A prepare-next names two ids: the track it is to follow, then its own. It takes effect only
// while the first is the id of the current deck.
TEST(Engine, PrepareNextPlayIdRules) {
    auto valid = test::beat_grid(120.0f, 0.5, 0.5, 16);
    // One beat short of a usable map. Eight beats are accepted in the SetBeatMap test further
    // down.
    auto seven = test::beat_grid(120.0f, 0.5, 0.5, 7);
    struct Case {
        std::string name;
        command::PrepareNext cmd;
        std::optional<PlayId> next_after;  // id of the next deck afterwards
        bool has_map;
        std::vector<std::string> events;
    };
    // A stale request is dropped silently and the earlier next deck, id 10, stays. A request that
    // does apply replaces that deck even when it then fails to open, so nothing is left to switch
    // to. An unusable beat map does not stop the track itself from being installed.
    std::vector<Case> cases = {
        {"matching id installs", {"/b.mp3", std::nullopt, 1, 2, valid}, 2, true, {"NextTempo"}},
        {"stale id leaves the old next deck", {"/b.mp3", std::nullopt, 9, 3, valid}, 10, false, {}},
        {"no path empties the next deck", {std::nullopt, std::nullopt, 1, 3, std::nullopt}, std::nullopt, false, {}},
        {"seven beats: installed without a map", {"/b.mp3", std::nullopt, 1, 3, seven}, 3, false, {"NextTempo"}},
        {"open failure empties the next deck", {"/nope.mp3", std::nullopt, 1, 3, valid}, std::nullopt, false,
         {"LoadFailed"}},
    };
    for (auto& c : cases) {
        EngineRig rig;
        add(rig, "/a.mp3", 100.0);
        add(rig, "/b.mp3", 100.0);
        rig.send(command::Load{"/a.mp3", std::nullopt, 1});
        // The id 10 is used by none of the cases, so a deck that survived can be told from one
        // newly installed as 2 or 3.
        rig.send(command::PrepareNext{"/b.mp3", std::nullopt, 1, 10, std::nullopt});
        test::drain(rig.events);
        rig.send(c.cmd);
        auto evs = test::drain(rig.events);
        ASSERT_EQ(evs.size(), c.events.size()) << c.name;
        if (!c.events.empty() && c.events[0] == "NextTempo") {
            EXPECT_EQ(std::get<event::NextTempo>(evs[0]).ratio, 1.0f) << c.name;
        }
        if (!c.events.empty() && c.events[0] == "LoadFailed") {
            auto f = std::get<event::LoadFailed>(evs[0]);
            EXPECT_EQ(f.message, "次曲を読み込めません: No such file or directory") << c.name;
            // The failure carries the id of the track that was to be prepared, not the id of the
            // one it was to follow.
            EXPECT_EQ(f.play_id, 3u) << c.name;
        }
        const auto& next = rig.state().next;
        ASSERT_EQ(next.has_value(), c.next_after.has_value()) << c.name;
        if (next) {
            EXPECT_EQ(next->play_id, *c.next_after) << c.name;
            EXPECT_EQ(next->beat_map.has_value(), c.has_map) << c.name;
        }
    }
}

// The ratio is the current tempo divided by the next one, kept within 0.92 and 1.08. With matching
// off, or with a tempo missing or zero, it is 1.
TEST(Engine, PrepareNextTempoRatio) {
    struct Case {
        bool tempo_match;
        std::optional<float> cur_bpm;
        std::optional<float> next_bpm;
        float want;
    };
    // 124 / 128 is 0.96875 and is used as it is. 100 / 128 is 0.78125 and is raised to 0.92, and
    // 140 / 128 is 1.09375 and is lowered to 1.08. The zero in the last case must not reach the
    // division.
    for (auto c : {Case{true, 124.0f, 128.0f, 0.96875f}, Case{true, 100.0f, 128.0f, 0.92f},
                   Case{true, 140.0f, 128.0f, 1.08f}, Case{false, 124.0f, 128.0f, 1.0f},
                   Case{true, std::nullopt, 128.0f, 1.0f}, Case{true, 124.0f, 0.0f, 1.0f}}) {
        EngineRig rig;
        add(rig, "/a.mp3", 100.0);
        add(rig, "/b.mp3", 100.0);
        auto settings = test::mix_settings();
        settings.tempo_match = c.tempo_match;
        // The settings go first, because the ratio is worked out when the next track is prepared.
        rig.send(settings);
        rig.send(command::Load{"/a.mp3", c.cur_bpm, 1});
        rig.send(command::PrepareNext{"/b.mp3", c.next_bpm, 1, 2, std::nullopt});
        auto tempo = test::only<event::NextTempo>(test::drain(rig.events));
        ASSERT_EQ(tempo.size(), 1u);
        EXPECT_FLOAT_EQ(tempo[0].ratio, c.want);
        EXPECT_FLOAT_EQ(rig.state().next->rate, c.want);
        // Both rates start out equal: the deck plays at the matched tempo from its first frame.
        EXPECT_FLOAT_EQ(rig.state().next->base_rate, c.want);
    }
}

// Tempo and beat map may arrive after their track has been replaced, so they carry an id and are
// ignored when it is not the id of a loaded deck.
TEST(Engine, SetBpmAndSetBeatMapFollowThePlayId) {
    EngineRig rig;
    add(rig, "/a.mp3", 100.0);
    rig.send(command::Load{"/a.mp3", 120.0f, 1});
    rig.send(command::SetBpm{90.0f, 2});
    EXPECT_EQ(rig.state().current->bpm, 120.0f);
    // With the right id, an absent value is taken as well: it clears the tempo instead of keeping
    // the old one.
    rig.send(command::SetBpm{std::nullopt, 1});
    EXPECT_FALSE(rig.state().current->bpm.has_value());

    rig.send(command::SetBeatMap{1, test::beat_grid(120.0f, 0.0, 0.5, 8)});
    EXPECT_TRUE(rig.state().current->beat_map.has_value());
    // A map that is refused also removes the one installed before it, so the deck does not go on
    // with the older beats.
    rig.send(command::SetBeatMap{1, test::beat_grid(120.0f, 0.0, 0.1, 8)});  // gaps below 0.2 s
    EXPECT_FALSE(rig.state().current->beat_map.has_value());
    // A null map is valid input and means that the deck has none.
    rig.send(command::SetBeatMap{1, SharedBeatMap{}});
    EXPECT_FALSE(rig.state().current->beat_map.has_value());
    EXPECT_TRUE(test::drain(rig.events).size() == 1u);  // only Loaded
}

// The map is shared, so it is freed by whoever drops the last reference. A custom deleter notes
// whether the mix lock was free at that moment.
TEST(Engine, AReplacedBeatMapIsFreedOutsideTheMixLock) {
    EngineRig rig;
    add(rig, "/a.mp3", 100.0);
    rig.send(command::Load{"/a.mp3", 120.0f, 1});
    MixState* state = &rig.state();
    // Stays empty if the deleter never runs, so a map that was not freed at all is told apart from
    // one freed under the lock.
    std::optional<bool> lock_was_free;
    {
        // When the engine lets go of this map, another thread tries the mix lock: the
        // renderer must not have to wait while a long list is freed.
        auto grid = test::beat_grid(120.0f, 0.0, 0.5, 100'000);
        SharedBeatMap probe(new BeatMap(*grid), [&](const BeatMap* m) {
            // A separate thread is needed because a thread must not try a plain mutex that it
            // already owns. The join makes sure the answer is stored before the deleter returns.
            std::thread([&] {
                lock_was_free = state->mutex.try_lock();
                if (*lock_was_free) state->mutex.unlock();
            }).join();
            delete m;
        });
        rig.send(command::SetBeatMap{1, probe});
    }
    ASSERT_TRUE(rig.state().current->beat_map.has_value());  // the engine holds the last reference
    // Replacing the map drops the last reference, so the deleter runs during this command.
    rig.send(command::SetBeatMap{1, test::beat_grid(120.0f, 0.0, 0.5, 8)});
    ASSERT_TRUE(lock_was_free.has_value());
    EXPECT_TRUE(*lock_was_free);
}

// A target past the end is pulled back to 0.05 s before it, so that the deck still has something
// to play: 500 s in a track of 200 s becomes 199.95 s.
TEST(Engine, SeekLandsWhereAskedOrJustBeforeTheEnd) {
    struct Case {
        std::string name;
        TimeSpan to;
        double want_secs;
    };
    std::vector<Case> cases = {
        {"inside", TimeSpan{42, 500'000'000}, 42.5},
        {"beyond the end of 200 s", TimeSpan{500, 0}, 199.95},
        {"to the start", TimeSpan{0, 0}, 0.0},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        // The ramp's value depends on the frame number, so a rendered sample tells which frame of
        // the file it came from.
        rig.layers->tracks["/a.mp3"] = test::track_of_secs(200.0, test::ramp());
        rig.send(command::Load{"/a.mp3", 128.0f, 1});
        rig.send(command::SetBeatMap{1, test::beat_grid(128.0f, 0.0, 60.0 / 128, 100)});
        // Moves the deck off its start, so that the zero expected for frames_since_start below
        // must come from the seek.
        rig.render(3);
        test::drain(rig.events);
        rig.send(command::Seek{1, c.to});
        auto evs = test::drain(rig.events);
        ASSERT_EQ(evs.size(), 1u) << c.name;
        auto seeked = std::get<event::Seeked>(evs[0]);
        EXPECT_EQ(seeked.play_id, 1u);
        EXPECT_NEAR(seeked.position.as_secs_f64(), c.want_secs, 1e-6) << c.name;
        const Deck& d = *rig.state().current;
        // The seek opens the file again, yet what was learned about the track, its tempo and beat
        // map, has to carry over.
        EXPECT_EQ(d.bpm, 128.0f);
        EXPECT_TRUE(d.beat_map.has_value());
        EXPECT_EQ(d.frames_since_start, 0u);
        // The first frame after the seek is the file's frame at that position.
        rig.state().auto_gain = false;
        // With automatic gain off and the master gain at 1, the sample comes through unscaled and
        // can be compared exactly.
        rig.state().master_gain = 1.0f;
        auto block = rig.source().render_block();
        // 42.5 s is frame 1,874,250 and 199.95 s is frame 8,817,795. Rounding matters, since the
        // product may fall just below the whole number and would then be cut to the frame before.
        const auto frame = static_cast<std::uint64_t>(std::llround(c.want_secs * 44'100));
        EXPECT_EQ(block[0], test::ramp()(frame).first) << c.name;
    }
}

// There are three ways for a seek not to happen: a wrong id and a running transition are passed
// over in silence, while a file that cannot seek is reported.
TEST(Engine, SeekIsDroppedOrFailsWithoutDisturbingPlayback) {
    EngineRig rig;
    rig.layers->tracks["/a.mp3"] = test::track_of_secs(100.0);
    rig.layers->tracks["/a.mp3"].seek_error = "seek went wrong";
    add(rig, "/b.mp3", 100.0);
    rig.send(command::Load{"/a.mp3", std::nullopt, 1});
    rig.render(2);
    test::drain(rig.events);

    // No deck has the id 7, as when the track changed just before the request arrived.
    rig.send(command::Seek{7, TimeSpan{10, 0}});
    EXPECT_TRUE(test::drain(rig.events).empty());

    rig.send(command::Seek{1, TimeSpan{10, 0}});
    auto evs = test::drain(rig.events);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(std::get<event::SeekFailed>(evs[0]).message, "seek went wrong");
    EXPECT_EQ(std::get<event::SeekFailed>(evs[0]).play_id, 1u);
    // Still the two blocks rendered before: the playing deck is given up only once the seek has
    // succeeded.
    EXPECT_EQ(rig.state().current->frames, 1'024u);

    // While a deck fades out the seek is refused without an event.
    rig.send(command::PrepareNext{"/b.mp3", std::nullopt, 1, 2, std::nullopt});
    {
        // The transition changes the shared state, so it is started under the mix lock. The
        // enclosing block gives the lock back before the next command is sent.
        std::lock_guard lock(rig.state().mutex);
        start_transition(rig.state());
    }
    ASSERT_TRUE(rig.state().outgoing.has_value());
    test::drain(rig.events);
    // Uses id 2, the deck that has just become current, and a file without a seek error. The
    // outgoing deck is therefore the only reason left for the refusal.
    rig.send(command::Seek{2, TimeSpan{10, 0}});
    EXPECT_TRUE(test::drain(rig.events).empty());
}

TEST(Engine, ResetTempoKeepsThePosition) {
    EngineRig rig;
    add(rig, "/a.mp3", 100.0);
    rig.send(command::Load{"/a.mp3", std::nullopt, 1});
    // Refers to the deck inside the shared state, so later commands and renders show through it.
    auto& d = *rig.state().current;
    d.base_rate = 1.04f;
    d.rate = 1.04f;
    rig.render(100);
    const double before = d.position_secs();
    auto settings = test::mix_settings();
    settings.reset_tempo = true;
    rig.send(settings);
    // 100 blocks at a rate of 1.04 reach about 1.207 s. Had the position been worked out anew from
    // the frames played at a rate of 1, it would jump back to about 1.161 s.
    EXPECT_NEAR(d.position_secs(), before, 1e-9);
    EXPECT_EQ(d.rate, 1.0f);
    EXPECT_EQ(d.base_rate, 1.0f);
    rig.render(1);
    // The next block advances by exactly its own length, which shows that the new rate is in use
    // from there on.
    EXPECT_NEAR(d.position_secs(), before + 512.0 / 44'100, 1e-9);
}

// A scheduled start was computed from the settings of its time. Those that bear on when or how the
// transition starts must discard it, while changes of level leave it in place.
TEST(Engine, MixSettingsResetAScheduledStartOnlyWhenTheyChange) {
    EngineRig rig;
    auto settings = test::mix_settings();
    rig.send(settings);
    struct Case {
        std::string name;
        std::function<void(command::SetMixSettings&)> change;
        bool resets;
    };
    // Fade, start before end, tempo match and detection reset the schedule, master gain and drop
    // depth do not. A NaN fade counts as a change, since it compares unequal to whatever was
    // there.
    std::vector<Case> cases = {
        {"same values", [](auto&) {}, false},
        {"master gain", [](auto& s) { s.master_gain = 0.5f; }, false},
        {"drop depth", [](auto& s) { s.drop_db = 9.0f; }, false},
        {"fade", [](auto& s) { s.fade = 4.0f; }, true},
        {"start before end", [](auto& s) { s.start_before_end = 4.0f; }, true},
        {"tempo match", [](auto& s) { s.tempo_match = true; }, true},
        {"detect", [](auto& s) { s.detect = false; }, true},
        {"fade NaN", [](auto& s) { s.fade = std::numeric_limits<float>::quiet_NaN(); }, true},
    };
    for (const auto& c : cases) {
        // Brings back the common settings after the change made by the previous case. This has to
        // come before the schedule is set, because going back may itself reset it.
        rig.send(settings);
        rig.state().transition = TransitionState::scheduled(10.0);
        auto changed = settings;
        c.change(changed);
        rig.send(changed);
        EXPECT_EQ(rig.state().transition.is_idle(), c.resets) << c.name;
    }
    // The very first settings always reset: start_before_end was absent.
    EngineRig fresh;
    fresh.state().transition = TransitionState::scheduled(10.0);
    fresh.send(settings);
    EXPECT_TRUE(fresh.state().transition.is_idle());
}

// Stop clears the decks and the pause, but keeps the output open so that the next load need not
// open it again.
TEST(Engine, StopEmptiesEveryDeckAndKeepsTheOutput) {
    EngineRig rig;
    add(rig, "/a.mp3", 100.0);
    add(rig, "/b.mp3", 100.0);
    rig.send(command::Load{"/a.mp3", std::nullopt, 1});
    rig.send(command::PrepareNext{"/b.mp3", std::nullopt, 1, 2, std::nullopt});
    // Pausing first makes the later check meaningful: paused can only be false because Stop
    // cleared it.
    rig.send(command::SetPaused{true});
    rig.send(command::Stop{});
    EXPECT_FALSE(rig.state().current || rig.state().next || rig.state().outgoing);
    EXPECT_FALSE(rig.state().paused);
    EXPECT_TRUE(rig.engine->output_open());
    test::drain(rig.events);
    // The source can still be rendered without any deck, and then gives silence.
    auto block = rig.source().render_block();
    EXPECT_EQ(block[0], 0.0f);
}

// Follows one microphone through its life: started, sent again, fed with samples, turned off, then
// two ways of failing to start.
TEST(Engine, Microphone) {
    EngineRig rig;
    rig.send(command::SetMic{"Mic A", 0.5f, true});
    auto evs = test::drain(rig.events);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<event::MicStarted>(evs[0]));
    EXPECT_TRUE(rig.state().mic_active);
    EXPECT_EQ(rig.layers->capture_opens, 1);

    // Same device again: no restart, no event, but the gain is taken.
    rig.send(command::SetMic{"Mic A", 0.9f, true});
    EXPECT_TRUE(test::drain(rig.events).empty());
    EXPECT_EQ(rig.layers->capture_opens, 1);
    EXPECT_EQ(rig.state().mic_gain, 0.9f);

    // Samples reach the queue through the stream's callback; turning off empties it at once.
    std::vector<float> samples(100, 0.3f);
    // Takes the place of the audio system, which would call this with each block it has recorded.
    rig.layers->capture->callbacks().on_data(platform::CaptureBlock{std::span<const float>(samples)});
    EXPECT_EQ(rig.engine->mic_queue()->samples.size(), 100u);
    rig.send(command::SetMic{"Mic A", 0.9f, false});
    EXPECT_TRUE(rig.engine->mic_queue()->samples.empty());
    EXPECT_FALSE(rig.state().mic_active);
    // The capture stream itself is gone, not just marked as inactive.
    EXPECT_EQ(rig.layers->captures_alive.load(), 0);

    // A device that does not exist.
    rig.send(command::SetMic{"Mic Z", 0.9f, true});
    evs = test::drain(rig.events);
    ASSERT_EQ(evs.size(), 1u);
    // A missing device has a message of its own, without the prefix used when a device exists but
    // cannot be opened.
    EXPECT_EQ(std::get<event::MicFailed>(evs[0]).message, "マイクが見つかりません");
    EXPECT_FALSE(rig.state().mic_active);

    // The layer's own text ("Couldn't open ...") follows the name of the device that failed.
    rig.layers->capture_error = "device busy";
    rig.send(command::SetMic{"", 0.9f, true});
    EXPECT_EQ(std::get<event::MicFailed>(test::drain(rig.events).at(0)).message, "マイク（MC）を開けません: device busy");
}

// A device may open and still describe itself in a way that cannot be used: one case has a rate of
// zero, the other no channels. It is refused with a fixed message.
TEST(Engine, MicrophoneWithoutRateOrChannelsIsRefused) {
    for (auto config : {platform::CaptureConfig{0, 1, platform::SampleFormat::F32},
                        platform::CaptureConfig{48'000, 0, platform::SampleFormat::I16}}) {
        EngineRig rig;
        rig.layers->capture_config = config;
        rig.send(command::SetMic{"", 1.0f, true});
        auto evs = test::drain(rig.events);
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(std::get<event::MicFailed>(evs[0]).message, kMicBadConfig);
        EXPECT_FALSE(rig.state().mic_active);
        // The refusal leaves no stream running.
        EXPECT_EQ(rig.layers->captures_alive.load(), 0);
        // The engine still answers.
        rig.send(command::SetStreamTap{std::nullopt});
    }
}

// A microphone can also fail long after it was started. The error arrives through the stream's
// callback and is sent as the same kind of event as a failed start.
TEST(Engine, StreamErrorOfTheMicrophoneIsReported) {
    EngineRig rig;
    rig.send(command::SetMic{"", 1.0f, true});
    test::drain(rig.events);
    rig.layers->capture->callbacks().on_error("unplugged");
    auto evs = test::drain(rig.events);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(std::get<event::MicFailed>(evs[0]).message, "マイク接続エラー: unplugged");
    EXPECT_TRUE(rig.state().mic_active);  // the user interface turns it off
}

// The renderer does not destroy a finished deck itself, because closing a file could hold up the
// audio. It parks the deck in the shared state for another thread to collect.
TEST(Engine, DecksLetGoByTheRendererAreClosedOnTheEngineThread) {
    EngineRig rig;
    // 600 frames end 88 frames into the second block, so three blocks are enough to finish the
    // track.
    rig.layers->tracks["/a.mp3"] = test::TrackSpec{test::constant(0.1f), 600, std::nullopt, std::nullopt, std::nullopt};
    rig.send(command::Load{"/a.mp3", std::nullopt, 1});
    rig.render(3);
    EXPECT_FALSE(rig.state().current.has_value());
    // Looks into the parking place directly, before any further command could make the engine
    // empty it.
    auto parked = rig.state().released.take();
    EXPECT_TRUE(std::any_of(parked.begin(), parked.end(), [](const auto& d) { return d.has_value(); }));
}

}  // namespace
}  // namespace qv
