#pragma once
// Writing music-library.json.

#include "app/state/app_platform.h"
#include "app/state/list_state.h"
#include "app/state/status_line.h"

namespace qv {

// Writes music-library.json when the lists changed (forced: when a list is non-empty); a
// failure goes to the status line. Never once the workflow check has frozen the file.
void save_music_library(ListState& lists, StatusLine& status, const AppPlatform& platform, bool force);

}  // namespace qv
