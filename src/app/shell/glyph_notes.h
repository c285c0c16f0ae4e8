#pragma once
// The characters the texts of the window bring, added to the font atlas between frames.

namespace qv {

class AppState;
class ShellFrame;

// Notes the characters of the texts that arrived (messages, device names, and the library, the
// QUEUE and the import errors whenever their sizes change).
void note_new_characters(AppState& app);
// Notes them and asks `frame` for a font rebuild when the atlas lacks any of them; once the first
// frame has been shown, builds the Japanese table on a thread of its own and has it swapped in.
void collect_new_characters(AppState& app, ShellFrame& frame);

}  // namespace qv
