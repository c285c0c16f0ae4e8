#pragma once
// The engine's events applied to the application: the playback view, the QUEUE position after
// an end or an automatic switch, the meters, the microphone and a failed stream output.

#include "audio/engine_messages.h"

namespace qv {

class AppState;

// Every event type is handled; a new one does not compile until it is.
void handle_engine_event(AppState& app, EngineEvent event);
// Takes what is waiting until the first empty (or closed) poll; never waits.
void drain_engine_events(AppState& app);

}  // namespace qv
