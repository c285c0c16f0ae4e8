#pragma once
// The per-frame update of the application object, one call per step in the step order, and its
// exit hook.

namespace qv {

class AppState;
class ShellFrame;

// One frame: the test hooks, files dropped, imports and analyses, covers, the engine's events,
// the stream, the settings sent to the engine, the window with its panels, the file dialog asked
// for, the saves, the font characters and the screenshot and smoke hooks.
void update_frame(AppState& app, ShellFrame& frame);

// When the window closes: the library and the layout are written.
void save_on_exit(AppState& app);

}  // namespace qv
