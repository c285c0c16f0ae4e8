#include "app/state/shell_state.h"

#include "app/ui/fonts.h"

namespace qv {

// Out of line: the font notes are complete only here.
ShellState::ShellState() = default;
ShellState::~ShellState() = default;

}  // namespace qv
