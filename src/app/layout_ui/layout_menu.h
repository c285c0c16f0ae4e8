#pragma once
// The "パネル / レイアウト" menu: lock, each panel's row with its size sub-menu, save, the two
// arrangements and the analysis-cache folder.

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/layout_state.h"
#include "app/state/shell_state.h"
#include "app/state/status_line.h"

namespace qv {

class ShellFrame;

// The menu's contents, into the pop-up that holds them.
void layout_menu(LayoutState& layout, const AnalysisState& analysis, ShellState& shell, StatusLine& status,
                 const AppPlatform& platform, ShellFrame& frame);

}  // namespace qv
