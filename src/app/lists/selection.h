#pragma once
// Choosing library rows: a click, Shift for a range from the anchor, Ctrl (the command key)
// to add or take away one row.

#include <cstddef>

#include "app/state/list_state.h"

namespace qv {

void select_library_row(ListState& lists, std::size_t row, Modifiers modifiers);

}  // namespace qv
