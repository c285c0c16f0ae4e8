#pragma once
// The interface's two ends of the engine's channels.

#include <utility>

#include "audio/engine_messages.h"
#include "common/channel.h"

namespace qv {

struct EngineLink {
    Sender<EngineCommand> command_tx;
    Receiver<EngineEvent> event_rx;

    // A command the engine may no longer take (it has gone at exit) is dropped: nothing waits
    // for an answer to it.
    void send(EngineCommand command) { (void)command_tx.send(std::move(command)); }
};

}  // namespace qv
