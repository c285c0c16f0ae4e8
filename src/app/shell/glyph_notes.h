#pragma once
// The characters the texts of the window bring, added to the font atlas between frames.

#include "app/state/app_platform.h"
#include "app/state/import_state.h"
#include "app/state/layout_state.h"
#include "app/state/list_state.h"
#include "app/state/mix_controls.h"
#include "app/state/shell_state.h"
#include "app/state/status_line.h"
#include "app/state/stream_state.h"

namespace qv {

class ShellFrame;

// Notes the characters of the texts that arrived (messages, device names, and the library, the
// QUEUE and the import errors whenever their sizes change).
void note_new_characters(ShellState& shell, const ListState& lists, const ImportState& imports, const MixControls& mix,
                         const StreamState& stream, const LayoutState& layout, const StatusLine& status,
                         const AppPlatform& platform);
// Notes them and asks `frame` for a font rebuild when the atlas lacks any of them; once the first
// frame has been shown, builds the Japanese table on a thread of its own and has it swapped in.
void collect_new_characters(ShellState& shell, const ListState& lists, const ImportState& imports, const MixControls& mix,
                            const StreamState& stream, const LayoutState& layout, const StatusLine& status,
                            const AppPlatform& platform, ShellFrame& frame);

}  // namespace qv
