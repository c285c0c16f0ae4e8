/*
 * Changes fields of the application object, runs frames and reads from the engine's command queue
 * what was sent. Mix settings go out with each frame, while the microphone and monitor commands go
 * out when their values differ from those last sent. Reading the queue empties it, so a test
 * drains it before the frame it wants to judge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

using MixSettings = AppFixture;

TEST_F(MixSettings, MixSettingsGoOutEveryFrame) {
    app_->master_level = 0.6f;
    app_->mix_mode = MixMode::Ballroom;
    app_->tempo_match = true;
    frame();
    frame();
    const auto mix = commands_of<command::SetMixSettings>(engine_.take_commands());
    ASSERT_EQ(mix.size(), 2u);
    EXPECT_FLOAT_EQ(mix[1].master_gain, 0.6f);
    EXPECT_FALSE(mix[1].tempo_match);  // Ballroom never matches tempo
    EXPECT_TRUE(mix[1].reset_tempo);
    EXPECT_FLOAT_EQ(mix[1].fade, 8.0f);
    EXPECT_TRUE(mix[1].detect);
    app_->mix_mode = MixMode::Dance;
    frame();
    const auto dance = commands_of<command::SetMixSettings>(engine_.take_commands());
    EXPECT_TRUE(dance[0].tempo_match);
    EXPECT_FALSE(dance[0].reset_tempo);
}

TEST_F(MixSettings, MicAndMonitorOnlyOnChange) {
    auto count = [&](const char* name) {
        const auto names = command_names(engine_.take_commands());
        return std::count(names.begin(), names.end(), name);
    };
    frame();
    auto first = engine_.take_commands();
    EXPECT_EQ(commands_of<command::SetMic>(first).size(), 1u);  // nothing remembered at start
    ASSERT_EQ(commands_of<command::SetMonitorVolume>(first).size(), 1u);
    EXPECT_FLOAT_EQ(commands_of<command::SetMonitorVolume>(first)[0].volume, 0.7f);
    frame();
    EXPECT_EQ(count("SetMic") + count("SetMonitorVolume"), 0);

    app_->mic_on = true;
    frame();
    EXPECT_EQ(count("SetMic"), 1);
    frame();
    EXPECT_EQ(count("SetMic"), 0);
    app_->monitor_on = false;
    frame();
    const auto muted = commands_of<command::SetMonitorVolume>(engine_.take_commands());
    ASSERT_EQ(muted.size(), 1u);
    EXPECT_FLOAT_EQ(muted[0].volume, 0.0f);
    // The comparison uses the effective volume, which is 0 while muted, so going from 0.7 to 0.3
    // makes no difference to it.
    app_->monitor_volume = 0.3f;  // changing the volume while muted sends nothing
    frame();
    EXPECT_EQ(count("SetMonitorVolume"), 0);
}

TEST_F(MixSettings, MicGainSendsOncePerChangedFrame) {
    frame();
    engine_.take_commands();
    int sent = 0;
    // Four frames but three sends: 0.5, 0.55 and 0.6 each differ from the gain sent before, and
    // the repeated 0.55 does not.
    for (float g : {0.5f, 0.55f, 0.55f, 0.6f}) {
        app_->mic_gain = g;
        frame();
        sent += static_cast<int>(commands_of<command::SetMic>(engine_.take_commands()).size());
    }
    EXPECT_EQ(sent, 3);
    // A gain that is not a number never equals the remembered one.
    app_->mic_gain = std::nanf("");
    frame();
    frame();
    EXPECT_EQ(commands_of<command::SetMic>(engine_.take_commands()).size(), 2u);
    // A NaN would cause a send in every frame. Returning to a number and draining the queue leaves
    // the new device as the sole reason for the next command.
    app_->mic_gain = 0.6f;
    frame();
    engine_.take_commands();
    app_->mic_device = "USB Mic";
    frame();
    const auto dev = commands_of<command::SetMic>(engine_.take_commands());
    ASSERT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev[0].device, "USB Mic");
}

}  // namespace
}  // namespace qv::testing
