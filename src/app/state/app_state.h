#pragma once
// The single application object: the interface's state composed of one record per part of the
// window (each in its own header under app/state/), the pieces it was built from, and the
// per-frame update. Operations take the records they read and write, so most code needs only
// those headers; the whole object is for the frame step and the code that builds it.

#include <memory>
#include <string>

#include "app/shell/gui_shell.h"
#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/engine_link.h"
#include "app/state/import_state.h"
#include "app/state/layout_state.h"
#include "app/state/list_state.h"
#include "app/state/mix_controls.h"
#include "app/state/playback_state.h"
#include "app/state/shell_state.h"
#include "app/state/status_line.h"
#include "app/state/stream_state.h"

namespace qv {

// The records are destroyed in the reverse of this order: the stream before the engine link, so
// that dropping the application object ends the stream before the engine.
class AppState : public ShellApp,
                 public ListState,
                 public AnalysisState,
                 public EngineLink,
                 public PlaybackState,
                 public MixControls,
                 public ImportState,
                 public StreamState,
                 public LayoutState,
                 public StatusLine,
                 public ShellState {
public:
    // Prepares the GUI context (theme, fonts, style), uploads the skin, reads the settings
    // files and starts the engine. Never fails.
    static std::unique_ptr<AppState> create(AppPlatform platform, TestHookSettings hooks);
    ~AppState() override;

    void update(ShellFrame& frame) override;
    void on_exit() override;

    AppPlatform platform;
    TestHookSettings hooks;

    std::string layout_path() const { return platform.layout_path(); }
    std::string library_path() const { return platform.library_path(); }
    std::string stream_settings_file() const { return platform.stream_settings_file(); }

private:
    AppState(Sender<EngineCommand> tx, Receiver<EngineEvent> rx);
};

// The program's own pieces: the real engine, devices, dialogs and credential store, files next to
// the executable.
AppPlatform real_app_platform(const CreationContext& ctx);
// The application creator handed to the GUI shell.
std::unique_ptr<ShellApp> create_app(const CreationContext& ctx, TestHookSettings hooks);

}  // namespace qv
