#pragma once
// The standing settings the engine is sent every frame (the mix and master level) or when they
// change (the microphone, the monitor volume), and the mix values kept in the layout file.

#include "app/state/engine_link.h"
#include "app/state/instant.h"
#include "app/state/layout_state.h"
#include "app/state/mix_controls.h"

namespace qv {

// Copies the crossfade and switch values into the layout's AUTOMIX preferences when they
// differ, and stamps the layout as changed at `now` (it is saved once it rests).
void keep_mix_prefs_in_layout(const MixControls& mix, LayoutState& layout, Instant now);
void send_mix_settings(const MixControls& mix, EngineLink& engine);
void send_mic_settings(MixControls& mix, EngineLink& engine);
void send_monitor_volume(MixControls& mix, EngineLink& engine);

}  // namespace qv
