#pragma once
// The library and the QUEUE of the previous run, brought back when the application object is built.

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/layout_state.h"
#include "app/state/list_state.h"
#include "app/state/status_line.h"

namespace qv {

// Reads music-library.json and rebuilds the tracks from their files (tags read again); a track
// whose file is gone comes back as it was stored, flagged missing. Records the snapshot of the
// restored lists in every outcome, so nothing is written until they change; an unreadable file
// is reported, left as it is, and kept aside under another name before the first write replaces it.
void restore_music_library(ListState& lists, AnalysisState& analysis, StatusLine& status, const LayoutState& layout,
                           const AppPlatform& platform);

}  // namespace qv
