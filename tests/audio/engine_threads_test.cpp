/*
 * Runs the engine against real threads, where the order of things is not given. One test stops a
 * command in the middle of a file open and lets the renderer or a Stop get in between. The others
 * start the actual engine thread and reach it only through its command and event channels, so they
 * learn of progress by waiting for events. That thread ends when the command sender is dropped,
 * which closes the event channel in turn.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>

#include "audio/engine_core.h"
#include "audio/support/fakes.h"
#include "audio/support/event_wait.h"
#include "audio/support/held_output.h"

namespace qv {
namespace {

using test::EngineRig;
using test::wait_for;

// What happens on the other side while the engine thread is inside a file open.
enum class Interruption { SwitchToNext, TrackEnds, Stop };

// One race: the command that is held in its file open, and what overtakes it before the open
// returns.
struct HeldOpenCase {
    std::string name;
    Interruption interruption;
    bool seek;  // else a prepare-next
};

// A file is opened while others may change the mix, so the command has to look at the state again
// afterwards. If its deck is gone or replaced by then, the opened file is discarded without any
// event.
TEST(EngineThreads, ChangesDuringAFileOpenWin) {
    std::vector<HeldOpenCase> cases = {
        {"prepare-next, the renderer switches meanwhile", Interruption::SwitchToNext, false},
        {"prepare-next, stop meanwhile", Interruption::Stop, false},
        {"seek, the renderer switches meanwhile", Interruption::SwitchToNext, true},
        {"seek, the track ends meanwhile", Interruption::TrackEnds, true},
        {"seek, stop meanwhile", Interruption::Stop, true},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        // 0.5 s is 22,050 frames, about 44 blocks, so the 100 blocks allowed below are enough to
        // reach the end of the track.
        rig.layers->tracks["/a.mp3"] = test::track_of_secs(0.5);
        rig.layers->tracks["/b.mp3"] = test::track_of_secs(5.0);
        rig.layers->tracks["/c.mp3"] = test::track_of_secs(5.0);
        rig.send(command::Load{"/a.mp3", std::nullopt, 1});
        // Only the switch needs a deck to switch to. In the other cases the track has no
        // successor, so it ends instead.
        if (c.interruption == Interruption::SwitchToNext)
            rig.send(command::PrepareNext{"/b.mp3", std::nullopt, 1, 2, std::nullopt});
        test::drain(rig.events);

        // A seek opens the playing file again, so that is the file to hold for it. A prepare-next
        // is held on its new file.
        const std::filesystem::path held = c.seek ? "/a.mp3" : "/c.mp3";
        // Comes after the load above, which opens /a.mp3 itself and would otherwise be held too.
        rig.layers->hold_opens(held);
        EngineCommand cmd = c.seek ? EngineCommand{command::Seek{1, TimeSpan::from_millis(100)}}
                                   : EngineCommand{command::PrepareNext{"/c.mp3", std::nullopt, 1, 3, std::nullopt}};
        std::thread engine_thread([&] { rig.send(std::move(cmd)); });
        // From here on the command is known to be inside its open, so the interruption falls
        // neither before nor after it.
        rig.layers->wait_until_held();

        if (c.interruption == Interruption::Stop) {
            std::thread other([&] { rig.send(command::Stop{}); });
            // This returns only if Stop can finish while the other command is still opening its
            // file, so the open must not keep a lock that Stop needs.
            other.join();
        } else {
            rig.render_until([](const auto& evs) {
                return test::count_of<event::Switched>(evs) + test::count_of<event::Ended>(evs) > 0;
            }, 100);
        }
        // The open has to be released before the join, or the two threads would wait for each
        // other forever.
        rig.layers->release_opens();
        engine_thread.join();

        auto evs = test::drain(rig.events);
        // Neither success nor failure may be reported: the request has simply been overtaken.
        EXPECT_EQ(test::count_of<event::Seeked>(evs), 0u) << c.name;
        EXPECT_EQ(test::count_of<event::SeekFailed>(evs), 0u) << c.name;
        EXPECT_EQ(test::count_of<event::NextTempo>(evs), 0u) << c.name;
        EXPECT_EQ(test::count_of<event::LoadFailed>(evs), 0u) << c.name;
        const MixState& s = rig.state();
        // Empty in all cases: after a switch /b.mp3 has moved up to current, and the late /c.mp3
        // must not take the free place.
        EXPECT_FALSE(s.next.has_value()) << c.name;
        if (c.interruption == Interruption::SwitchToNext) {
            ASSERT_TRUE(s.current.has_value()) << c.name;
            EXPECT_EQ(s.current->play_id, 2u) << c.name;
            EXPECT_EQ(s.current->path, "/b.mp3") << c.name;
        } else {
            EXPECT_FALSE(s.current.has_value()) << c.name;
        }
    }
}

// Sends many overlapping commands while rendering goes on by itself. It does not check the sound,
// only that the engine gets through them and its thread ends in time.
TEST(EngineThreads, CommandsWhileTheRendererRuns) {
    auto layers = std::make_shared<test::FakeLayers>();
    layers->pulling_output = true;
    for (const char* p : {"/a.mp3", "/b.mp3", "/c.mp3"}) layers->tracks[p] = test::track_of_secs(3.0, test::ramp());
    layers->tracks["/short.mp3"] = test::track_of_secs(0.05);
    auto [commands, events] = spawn_audio_engine_on(layers);

    auto tap = make_stream_tap();
    tap.tap.live->store(true);
    std::atomic<bool> done{false};
    // Keeps emptying the tap as a stream would. When 5 ms pass without data it sets live again, so
    // the flag is written from this thread while the engine runs.
    std::thread stream_reader([&] {
        while (!done.load()) {
            if (!tap.receiver.recv_timeout(std::chrono::milliseconds(5))) tap.tap.live->store(true);
        }
    });
    commands.send(command::SetStreamTap{tap.tap});

    auto map = test::beat_grid(120.0f, 0.1, 0.5, 40);
    PlayId id = 1;
    for (int round = 0; round < 150; ++round) {
        auto settings = test::mix_settings();
        settings.fade = static_cast<float>(round % 3) * 0.5f;
        settings.start_before_end = 2.5f;
        settings.tempo_match = round % 2 == 0;
        settings.reset_tempo = round % 7 == 0;
        commands.send(settings);
        // The id given to the next deck is one above the current one, so each load takes the id
        // the round before gave to its next deck: round 0 loads 2 and prepares 3, round 1 loads 3.
        commands.send(command::Load{round % 5 == 0 ? "/short.mp3" : "/a.mp3", 120.0f, ++id});
        commands.send(command::SetBeatMap{id, map});
        commands.send(command::PrepareNext{"/b.mp3", 118.0f, id, id + 1, map});
        // Targets grow by 17 ms a round up to 2,533 ms. /short.mp3 lasts only 50 ms, so from round
        // 5 on its seeks aim past the end.
        commands.send(command::Seek{id, TimeSpan::from_millis(static_cast<std::uint64_t>(round * 17 % 3'000))});
        commands.send(command::SetPaused{round % 4 == 0});
        commands.send(command::SetBpm{121.0f, id});
        commands.send(command::SetMic{"", 0.5f, round % 3 != 0});
        commands.send(command::SetMonitorVolume{0.5f});
        if (round % 10 == 0) commands.send(command::Stop{});
        // Takes what is there without waiting, so events do not pile up over the rounds.
        while (events.try_recv()) {
        }
        // A short pause now and then lets tracks actually play before the next commands replace
        // them.
        if (round % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    commands.send(command::SetStreamTap{std::nullopt});

    // Dropping the sender ends the engine thread; its event senders go with it.
    { auto gone = std::move(commands); }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        auto e = events.recv_timeout(std::chrono::milliseconds(100));
        // Events still queued and plain timeouts keep the loop going. Only a closed channel proves
        // that the thread has let go of its sender.
        if (!e && e.error() == RecvError::Disconnected) {
            ended = true;
            break;
        }
    }
    // Not an ASSERT: returning here would destroy a reader thread that is still joinable, which
    // terminates the program.
    EXPECT_TRUE(ended);
    done.store(true);
    stream_reader.join();
}

// The same failures as in the single-threaded tests, but on the real thread, where an exception
// that got out would end the whole process.
TEST(EngineThreads, ADecoderThatThrowsFailsItsLoadAndTheThreadGoesOn) {
    auto layers = std::make_shared<test::FakeLayers>();
    layers->pulling_output = true;
    layers->tracks["/a.mp3"] = test::track_of_secs(0.2);
    layers->tracks["/b.mp3"] = test::track_of_secs(0.2);
    layers->tracks["/broken.mp3"] = test::track_of_secs(5.0);
    // Stays in place for the whole test, so /broken.mp3 fails both as a track to load and as a
    // next track.
    layers->fault = [](std::string_view open, const std::string& path) {
        if (open == "track" && path == "/broken.mp3") throw std::bad_alloc();
    };
    // The output is held until the next track has failed, so the first track cannot end before.
    auto held = std::make_shared<test::HeldOutputLayers>(layers);
    auto [commands, events] = spawn_audio_engine_on(held);
    std::vector<EngineEvent> seen;

    commands.send(command::Load{"/broken.mp3", std::nullopt, 1});
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) { return std::holds_alternative<event::LoadFailed>(e); }));
    const auto failed = test::only<event::LoadFailed>(seen).at(0);
    EXPECT_EQ(failed.play_id, 1u);
    EXPECT_EQ(failed.message, "std::bad_alloc");

    // A track that plays, its next track failing on the way, plays to its end.
    commands.send(command::Load{"/a.mp3", std::nullopt, 2});
    commands.send(command::PrepareNext{"/broken.mp3", std::nullopt, 2, 3, std::nullopt});
    // Matches on the id, so that the failure of the first load cannot be taken for that of the
    // next track.
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) {
        auto* f = std::get_if<event::LoadFailed>(&e);
        return f && f->play_id == 3;
    }));
    held->let_go();
    ASSERT_TRUE(wait_for(events, seen, [](const EngineEvent& e) {
        auto* ended = std::get_if<event::Ended>(&e);
        return ended && ended->play_id == 2;
    }));
    const auto loaded = test::only<event::Loaded>(seen);
    // The broken load sent no Loaded event, so track 2 is the only one so far.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].play_id, 2u);
    const auto failures = test::only<event::LoadFailed>(seen);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].play_id, 3u);
    EXPECT_EQ(failures[1].message, "次曲を読み込めません: std::bad_alloc");
    // Track 2 ended instead of handing over, since its next track was never installed.
    EXPECT_EQ(test::count_of<event::Switched>(seen), 0u);

    // One more track from load to end shows that the thread outlived both exceptions.
    commands.send(command::Load{"/b.mp3", std::nullopt, 4});
    EXPECT_TRUE(wait_for(events, seen, [](const EngineEvent& e) {
        auto* ended = std::get_if<event::Ended>(&e);
        return ended && ended->play_id == 4;
    }));
}

}  // namespace
}  // namespace qv
