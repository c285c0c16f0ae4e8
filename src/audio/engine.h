#pragma once
// The audio engine's thread: created once, driven by commands, answering with events.

#include <utility>

#include "audio/engine_messages.h"
#include "common/channel.h"

namespace qv {

// Creates the command and event channels and starts the detached engine thread on the real
// output, decoder and capture layers. The thread ends when the command sender is dropped.
std::pair<Sender<EngineCommand>, Receiver<EngineEvent>> spawn_audio_engine();

}  // namespace qv
