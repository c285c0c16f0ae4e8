#pragma once
// The blocking file dialogs behind buttons: a button's drawing code only records what was
// asked (`ShellState::file_ask`), and the frame step opens the dialog once the frame is drawn.

#include "app/state/shell_state.h"

namespace qv {

class AppState;

// Opens the dialog `ask` names and carries out its answer; a cancelled dialog, or none to open,
// changes nothing.
void answer_file_ask(AppState& app, FileAsk ask);

// The frame's step: answers the ask recorded in this frame, if any.
void answer_pending_file_ask(AppState& app);

}  // namespace qv
