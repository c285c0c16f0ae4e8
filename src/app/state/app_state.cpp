#include "app/state/app_state.h"

#include <utility>

namespace qv {

AppState::AppState(Sender<EngineCommand> tx, Receiver<EngineEvent> rx) : EngineLink{std::move(tx), std::move(rx)} {}

AppState::~AppState() {
    // The stream ends first, while the engine link still stands: its thread is told to stop
    // before the engine, and the tap it feeds from, can go.
    stream_connection.reset();
}

}  // namespace qv
