#pragma once
// The single application object: the interface's state composed of one record per part of the
// window (each in its own header under app/state/) and the pieces it was built from. It is data:
// the shell builds it (`create_app_state`) and runs its frame step (`update_frame`). Operations
// take the records they read and write, so most code needs only those headers; a caller that
// holds the whole object hands each record over by its name (`app.lists()`, `app.playback()`).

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

class AppState : public ListState,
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
    AppState(Sender<EngineCommand> tx, Receiver<EngineEvent> rx);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // Ends the stream before anything else goes, the engine link included.
    ~AppState();

    AppPlatform platform;
    TestHookSettings hooks;

    // The records by name; the layout's is `layout_state()`, since `layout` is its field.
    ListState& lists() { return *this; }
    const ListState& lists() const { return *this; }
    PlaybackState& playback() { return *this; }
    const PlaybackState& playback() const { return *this; }
    MixControls& mix() { return *this; }
    const MixControls& mix() const { return *this; }
    EngineLink& engine() { return *this; }
    AnalysisState& analysis() { return *this; }
    const AnalysisState& analysis() const { return *this; }
    ImportState& imports() { return *this; }
    const ImportState& imports() const { return *this; }
    StreamState& stream() { return *this; }
    const StreamState& stream() const { return *this; }
    LayoutState& layout_state() { return *this; }
    const LayoutState& layout_state() const { return *this; }
    StatusLine& status() { return *this; }
    const StatusLine& status() const { return *this; }
    ShellState& shell() { return *this; }
    const ShellState& shell() const { return *this; }
};

}  // namespace qv
