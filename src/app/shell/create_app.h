#pragma once
// Building the application object: from the pieces given (tests and benchmarks give their own),
// or from the program's own pieces for the window.

#include <memory>

#include "app/shell/gui_shell.h"
#include "app/state/app_platform.h"

namespace qv {

class AppState;

// Prepares the GUI context (theme, fonts, style), uploads the skin, reads the settings files,
// starts the engine and restores the library. Never fails.
std::unique_ptr<AppState> create_app_state(AppPlatform platform, TestHookSettings hooks);

// The program's own pieces: the real engine, devices, dialogs and credential store, files next to
// the executable.
AppPlatform real_app_platform(const CreationContext& ctx);
// The application creator handed to the GUI shell: the application object on the program's own
// pieces, run by the frame step (`update_frame`) and the exit hook (`save_on_exit`).
std::unique_ptr<ShellApp> create_app(const CreationContext& ctx, TestHookSettings hooks);

}  // namespace qv
