#pragma once
// The MC / MONITOR panel's body: microphone choice, MC ON / OFF with its gain, the local monitor
// and the microphone meter, drawn into the current window.

#include "app/state/app_platform.h"
#include "app/state/mix_controls.h"

namespace qv {

void draw_mc_monitor_panel(MixControls& mix, const AppPlatform& platform);

}  // namespace qv
