#pragma once
// The MC / MONITOR panel's operations.

#include <string_view>

#include "app/state/app_platform.h"
#include "app/state/mix_controls.h"

namespace qv {

inline constexpr std::string_view kDefaultMicName = "既定のマイク";

// The microphone combo's closed text: the chosen name, or "既定のマイク" for the default input.
std::string_view mic_device_closed_text(const MixControls& mix);
// "更新": lists the input devices again; the chosen name stays even when the list lacks it.
void refresh_input_devices(MixControls& mix, const AppPlatform& platform);

}  // namespace qv
