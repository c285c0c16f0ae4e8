// The QV_SEQUENCE_TEST check against a fake engine: what it sets up on the first frame, and how
// it judges the show once it has stopped.
#include "app/hooks/sequence_hook.h"

#include <gtest/gtest.h>

#include "app/support/app_fixture.h"
#include "common/path_identity.h"

namespace qv::testing {
namespace {

class SequenceHook : public AppFixture {
protected:
    // The base SetUp comes first because app_ and dir_ are used right after it. The step at clock
    // 0.0 does the hook's setup, so each test begins with the show already started.
    void SetUp() override {
        AppFixture::SetUp();
        track_ = (dir_ / "short.wav").string();
        ASSERT_EQ(sequence_test_step(*app_, track_, 0.0).state, SequenceCheck::State::Running);
    }
    // The frame runs first, so events sent before the call are applied by the time the hook
    // judges. The default clock of 1.0 lies well below the limit of 15.
    SequenceCheck step(double clock = 1.0) {
        frame();
        return sequence_test_step(*app_, track_, clock);
    }
    std::string track_;
};

TEST_F(SequenceHook, FirstFrameQueuesTheTrackTwiceAndStartsMuted) {
    EXPECT_FALSE(app_->monitor_on);
    ASSERT_EQ(app_->library.size(), 1u);
    // The library may spell the path differently from track_, so identity is compared here and the
    // QUEUE is checked against the library's spelling.
    EXPECT_TRUE(paths_equal(app_->library[0].path, track_));
    EXPECT_EQ(app_->queue, (std::vector<std::string>{app_->library[0].path, app_->library[0].path}));
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_EQ(app_->queue_selection, 0u);
    EXPECT_TRUE(app_->playing);
    const auto commands = engine_.take_commands();
    const auto volumes = commands_of<command::SetMonitorVolume>(commands);
    ASSERT_FALSE(volumes.empty());
    // The very first volume must already be 0, or the start could be heard before the muting.
    EXPECT_EQ(volumes[0].volume, 0.0f);
    EXPECT_EQ(commands_of<command::Load>(commands).size(), 1u);
}

TEST_F(SequenceHook, PassesAfterTheSwitchToDeckBAndTheNaturalEndWithinFifteenSeconds) {
    // The clock of the frame in which the show has ended decides: the limit holds there too.
    for (const double clock : {14.9, 15.0}) {
        SCOPED_TRACE(clock);
        // A fresh application replaces the one from SetUp, so the hook's setup step is repeated
        // for each clock value.
        create_app();
        ASSERT_EQ(sequence_test_step(*app_, track_, 0.0).state, SequenceCheck::State::Running);
        engine_.send(event::Loaded{app_->play_generation, TimeSpan{3, 0}});
        EXPECT_EQ(step().state, SequenceCheck::State::Running);
        // The switch moves the QUEUE from entry 0 to 1 and the current track from deck A to B,
        // both of which the hook checks at the end.
        engine_.send(event::Switched{app_->queue[1], TimeSpan{3, 0}, app_->play_generation + 1});
        EXPECT_EQ(step().state, SequenceCheck::State::Running);
        engine_.send(event::Ended{app_->play_generation});
        const SequenceCheck check = step(clock);
        if (clock < 15.0) {
            EXPECT_EQ(check.state, SequenceCheck::State::Passed);
        } else {
            EXPECT_EQ(check.state, SequenceCheck::State::Failed);
            EXPECT_EQ(check.failure, "sequence timeout");
        }
    }
}

TEST_F(SequenceHook, FailuresNameWhatWasFound) {
    struct Case {
        const char* name;
        std::function<void(AppState&, FakeEngine&)> act;  // after the switch, when `switched`
        bool switched;
        std::string failure;
    };
    // The conditions are judged in a fixed order and the first broken one is named. The load
    // failure leaves the show at position 0, on deck A and without a normal end, yet only the
    // missing advance is reported. The second case breaks only the deck rule, the third only the
    // normal end.
    const Case cases[] = {
        {"the first track fails to load",
         [](AppState& a, FakeEngine& e) { e.send(event::LoadFailed{"cannot open", a.play_generation}); }, false,
         "sequence must advance to track 2 (QUEUE position 0, expected 1)"},
        {"the second entry played on deck A",
         [](AppState& a, FakeEngine& e) {
             a.current_on_deck_b = false;  // as if the first had been on B
             e.send(event::Ended{a.play_generation});
         },
         true, "second track must play on Deck B (it played on Deck A)"},
        {"stopped by hand",
         [](AppState& a, FakeEngine&) {
             a.playing = false;
             // Any status other than the one for a normal end counts as a failure and is quoted in
             // the message.
             a.status_message = "停止しました";
         },
         true, "sequence must end normally: 停止しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create_app();
        ASSERT_EQ(sequence_test_step(*app_, track_, 0.0).state, SequenceCheck::State::Running);
        engine_.send(event::Loaded{app_->play_generation, TimeSpan{3, 0}});
        frame();
        if (c.switched) {
            engine_.send(event::Switched{app_->queue[1], TimeSpan{3, 0}, app_->play_generation + 1});
            frame();
        }
        c.act(*app_, engine_);
        SequenceCheck check = step();
        // The hook gets one more step to reach its verdict if the first still reports Running.
        if (check.state == SequenceCheck::State::Running) check = step();
        EXPECT_EQ(check.state, SequenceCheck::State::Failed);
        EXPECT_EQ(check.failure, c.failure);
    }
}

TEST_F(SequenceHook, FifteenSecondsWithoutTheEndIsATimeout) {
    // Loaded is never sent, so the show cannot finish and only the clock can end the check: 14.99
    // still runs, 15.0 fails.
    EXPECT_EQ(step(14.99).state, SequenceCheck::State::Running);
    const SequenceCheck check = step(15.0);
    EXPECT_EQ(check.state, SequenceCheck::State::Failed);
    EXPECT_EQ(check.failure, "sequence timeout");
}

}  // namespace
}  // namespace qv::testing
