/*
 * Refreshes the microphone list through a replaceable platform callback and checks that the list
 * follows the callback while the chosen name stays.
 */
#include "app/controls/monitor_actions.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

class MonitorActions : public ::testing::Test {
protected:
    MixControls mix_;
    AppPlatform platform_;
};

TEST_F(MonitorActions, MicrophoneListRefreshKeepsTheChosenName) {
    std::vector<std::string> devices = {"USB Mic", "Line In"};
    platform_.list_input_devices = [&] { return devices; };
    EXPECT_EQ(mic_device_closed_text(mix_), "既定のマイク");
    mix_.mic_device = "USB Mic";
    devices = {"Line In"};
    refresh_input_devices(mix_, platform_);
    EXPECT_EQ(mix_.input_devices, std::vector<std::string>{"Line In"});
    EXPECT_EQ(mic_device_closed_text(mix_), "USB Mic");
    // Without a callback the refresh leaves an empty list; it must not call the empty function.
    platform_.list_input_devices = nullptr;
    refresh_input_devices(mix_, platform_);
    EXPECT_TRUE(mix_.input_devices.empty());
}

}  // namespace
}  // namespace qv
