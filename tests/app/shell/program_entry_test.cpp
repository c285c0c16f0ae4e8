/*
 * Checks how the program starts: which command line selects the audio smoke test, how the window
 * options follow from the compact flag and the saved size, and how the smoke test ends. The smoke
 * test runs on the calling thread against events queued beforehand, so no engine or sound device
 * takes part. The commands it sends are collected afterwards and compared.
 */
#include "app/shell/program_entry.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ProgramEntry, AudioSmokeFlagAndPath) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {{"quorvane"}, std::nullopt},
        {{"quorvane", "--audio-smoke", "a.wav"}, "a.wav"},
        {{"quorvane", "--x", "--audio-smoke", "a.wav", "--audio-smoke", "b.wav"}, "a.wav"},
        {{"quorvane", "a.wav", "--audio-smoke"}, std::nullopt},  // last argument: the window opens
        {{"quorvane", "--audio-smoke=a.wav"}, std::nullopt},
        {{"--audio-smoke", "self.wav"}, "self.wav"},             // the program's own path counts too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(audio_smoke_path(c.args), c.path);
    }
}

TEST(ProgramEntry, WindowOptions) {
    // With the flag set the saved 1200 x 900 is ignored in favour of a fixed 760 x 620; without it
    // the saved size passes through unchanged.
    const auto small = window_options(true, {1200, 900});
    EXPECT_EQ(small.width, 760);
    EXPECT_EQ(small.height, 620);
    const auto saved = window_options(false, {1200, 900});
    EXPECT_EQ(saved.width, 1200);
    EXPECT_EQ(saved.height, 900);
    EXPECT_EQ(saved.min_width, 520);
    EXPECT_EQ(saved.min_height, 400);
    EXPECT_EQ(saved.icon_width, 256);
    EXPECT_EQ(saved.icon_height, 256);
    EXPECT_EQ(saved.icon_rgba.size(), 256u * 256u * 4u);
}

// The smoke test against a scripted engine: the events it waits for and the texts it fails with.
class AudioSmoke : public ::testing::Test {
protected:
    std::expected<void, std::string> run(std::vector<EngineEvent> events, bool close = true) {
        auto [ctx, crx] = channel<EngineCommand>();
        auto [etx, erx] = channel<EngineEvent>();
        for (auto& e : events) etx.send(std::move(e));
        // The optional lets the sender be destroyed before the run or held until this function
        // returns. Held, the channel stays open, so the wait can only end by an event or by its
        // time limit.
        std::optional<Sender<EngineEvent>> keep(std::move(etx));
        if (close) keep.reset();  // the engine is gone once its events are read
        auto result = run_audio_smoke("tone.wav", std::move(ctx), std::move(erx));
        while (auto c = crx.try_recv()) sent.push_back(std::move(*c));
        return result;
    }
    // Each test gets a new fixture, so this starts empty, but several runs inside one test append
    // to it.
    std::vector<EngineCommand> sent;
};

TEST_F(AudioSmoke, SucceedsOnSoundProgressAndEnd) {
    // Level and position may come from different events: 0.3 arrives at 10 ms, and the silent
    // event at 60 ms supplies the progress. The differing ids 7, 9 and 5 show that events are not
    // matched to the load's id 1.
    auto r = run({event::Loaded{1, TimeSpan{2, 0}}, event::Progress{7, 0.0f, 0.3f, TimeSpan::from_millis(10)},
                  event::Progress{9, 0.0f, 0.0f, TimeSpan::from_millis(60)}, event::Ended{5}});
    EXPECT_TRUE(r) << r.error();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FLOAT_EQ(std::get<command::SetMonitorVolume>(sent[0]).volume, 0.0f);
    const auto& load = std::get<command::Load>(sent[1]);
    EXPECT_EQ(load.path, "tone.wav");
    EXPECT_EQ(load.play_id, 1u);
    EXPECT_FALSE(load.bpm);
}

TEST_F(AudioSmoke, Failures) {
    struct Case {
        const char* name;
        std::vector<EngineEvent> events;
        std::string text;
    };
    // A level of 0.001 counts as silence, and a loud signal that only reaches 50 ms is still too
    // short, whereas 60 ms passes above.
    const Case cases[] = {
        {"silence", {event::Progress{1, 0.001f, 0.0f, TimeSpan{1, 0}}, event::Ended{1}}, "音声信号未検出"},
        {"too short", {event::Progress{1, 0.5f, 0.5f, TimeSpan::from_millis(50)}, event::Ended{1}}, "音声信号未検出"},
        {"load failed", {event::LoadFailed{"cannot open tone.wav", 1}}, "cannot open tone.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.events);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
    }
    // An engine that went away, or one that says nothing for a second, ends the wait with a
    // text of its own.
    auto gone = run({});
    ASSERT_FALSE(gone);
    EXPECT_FALSE(gone.error().empty());
    // Meters counts neither as sound nor as an end, so this run lasts until the time limit.
    auto quiet = run({event::Meters{}}, false);
    ASSERT_FALSE(quiet);
    EXPECT_FALSE(quiet.error().empty());
    EXPECT_NE(quiet.error(), gone.error());
}

}  // namespace
}  // namespace qv
