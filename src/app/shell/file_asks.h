#pragma once
// The blocking file dialogs behind buttons: a button's drawing code only records what was
// asked (`ShellState::file_ask`), and the frame step opens the dialog once the frame is drawn.

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/import_state.h"
#include "app/state/layout_state.h"
#include "app/state/list_state.h"
#include "app/state/shell_state.h"
#include "app/state/status_line.h"

namespace qv {

// Opens the dialog `ask` names and carries out its answer; a cancelled dialog, or none to open,
// changes nothing.
void answer_file_ask(FileAsk ask, const ListState& lists, ImportState& imports, LayoutState& layout,
                     const AnalysisState& analysis, StatusLine& status, const AppPlatform& platform);

// The frame's step: answers the ask recorded in this frame, if any.
void answer_pending_file_ask(ShellState& shell, const ListState& lists, ImportState& imports, LayoutState& layout,
                             const AnalysisState& analysis, StatusLine& status, const AppPlatform& platform);

}  // namespace qv
