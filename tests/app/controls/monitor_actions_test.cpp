#include "app/controls/monitor_actions.h"

#include <gtest/gtest.h>

#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

using MonitorActions = AppFixture;

TEST_F(MonitorActions, MicrophoneListRefreshKeepsTheChosenName) {
    std::vector<std::string> devices = {"USB Mic", "Line In"};
    app_->platform.list_input_devices = [&] { return devices; };
    EXPECT_EQ(mic_device_closed_text(*app_), "既定のマイク");
    app_->mic_device = "USB Mic";
    devices = {"Line In"};
    refresh_input_devices(*app_, app_->platform);
    EXPECT_EQ(app_->input_devices, std::vector<std::string>{"Line In"});
    EXPECT_EQ(mic_device_closed_text(*app_), "USB Mic");
    app_->platform.list_input_devices = nullptr;
    refresh_input_devices(*app_, app_->platform);
    EXPECT_TRUE(app_->input_devices.empty());
}

}  // namespace
}  // namespace qv::testing
