/*
 * Gives the microphone combo its closed text and its list of names, which becomes empty when the
 * platform has no list function.
 */
#include "app/controls/monitor_actions.h"

#include <string>
#include <vector>

namespace qv {

std::string_view mic_device_closed_text(const MixControls& mix) {
    return mix.mic_device.empty() ? kDefaultMicName : std::string_view(mix.mic_device);
}

void refresh_input_devices(MixControls& mix, const AppPlatform& platform) {
    mix.input_devices = platform.list_input_devices ? platform.list_input_devices() : std::vector<std::string>{};
}

}  // namespace qv
