#pragma once
// The one way tracks enter the library.

#include <vector>
#include <string>

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/layout_state.h"
#include "app/state/list_state.h"

namespace qv {


// Makes each path absolute, skips paths already in the library (the ones added earlier in the
// same call included), builds each new track from its file (title, missing flag, MP3 tags) and
// appends it; then sets the library cursor of a library that was empty and starts a waveform
// batch when none runs. The status message is not changed.
void add_tracks_to_library(ListState& lists, AnalysisState& analysis, const LayoutState& layout,
                           const AppPlatform& platform, std::vector<std::string> paths);

}  // namespace qv
