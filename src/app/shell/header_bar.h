#pragma once
// The window's top bar (heading, version, layout menu, layout reset, stream settings button,
// stream state) and its bottom bar with the status line.

#include <span>
#include <string>
#include <string_view>

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/import_state.h"
#include "app/state/layout_state.h"
#include "app/state/shell_state.h"
#include "app/state/status_line.h"
#include "app/state/stream_state.h"

namespace qv {

class ShellFrame;

// The top panel's contents: one row that wraps when the window is too narrow; the stream state
// keeps to one line, cut to what the row has left.
void header_bar_row(LayoutState& layout, const AnalysisState& analysis, ShellState& shell, StatusLine& status,
                    StreamState& stream, const AppPlatform& platform, ShellFrame& frame);
// The bottom panel's contents: the status line; hovering it shows `error_lines` (the import
// errors) as they are stored, scrolled with the wheel when they are many.
void draw_status_message(std::string_view status, std::span<const std::string> error_lines);

// The two bars as panels along the top and the bottom edge; each returns the height it took.
float draw_top_panel(LayoutState& layout, const AnalysisState& analysis, ShellState& shell, StatusLine& status,
                     StreamState& stream, const AppPlatform& platform, ShellFrame& frame);
float draw_bottom_panel(const StatusLine& status, const ImportState& imports);

}  // namespace qv
