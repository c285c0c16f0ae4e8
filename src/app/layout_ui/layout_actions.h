#pragma once
// The layout menu's operations and the two arrangements of the panels.

#include <cstddef>
#include <vector>

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/layout_state.h"
#include "app/state/status_line.h"
#include "layout/layout_prefs.h"

namespace qv {

class ShellFrame;

// Writes layout-settings.json now; a failure goes to the status line.
void save_layout_settings(const LayoutState& layout, StatusLine& status, const AppPlatform& platform);

// The standard (six default panels, 960 × 840) or the compact arrangement (controls, STREAM
// MASTER and MC / MONITOR stacked, 520 × 640): all panels fixed, the window asked for its
// size, every panel window given a new identity, and the layout saved at once.
void reset_layout(LayoutState& layout, StatusLine& status, const AppPlatform& platform, ShellFrame& frame,
                  bool compact);

// After the layout menu's row of panel `index` changed it: when that panel is visible and
// touches or overlaps another visible panel, whatever the row changed is undone. Returns
// whether it was.
bool undo_overlapping_panel_edit(std::vector<PanelPref>& panels, std::size_t index, const PanelPref& snapshot);

// The layout changed now: it is saved once 0.8 s pass without a further change.
void stamp_layout(LayoutState& layout, const AppPlatform& platform);

// The analysis-cache folder can change only while no analysis batch runs.
bool analysis_cache_folder_changeable(const AnalysisState& analysis);
// "フォルダーを選択…": the native folder picker, opened at the folder in use (handed to it as an
// argument, never through a command line); a chosen folder becomes the analysis-cache folder,
// cancelling changes nothing.
void choose_analysis_cache_folder(LayoutState& layout, const AnalysisState& analysis, const AppPlatform& platform);
// "EXE横のAnalysisCacheに戻す": the folder next to the program again.
void reset_analysis_cache_folder(LayoutState& layout, const AnalysisState& analysis, const AppPlatform& platform);

}  // namespace qv
