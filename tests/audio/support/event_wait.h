#pragma once
// Waiting on the engine's events from a test: a bound, never a fixed sleep.

#include <chrono>
#include <vector>

#include "audio/engine_messages.h"
#include "common/channel.h"

namespace qv::test {

// Waits (at most `limit`) for an event that `want` accepts; every event goes into `seen`. False
// when the limit passes or the engine is gone first.
template <class Want>
bool wait_for(Receiver<EngineEvent>& events, std::vector<EngineEvent>& seen, Want want,
              std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto e = events.recv_timeout(std::chrono::milliseconds(100));
        if (!e) {
            if (e.error() == RecvError::Disconnected) return false;
            continue;
        }
        seen.push_back(*e);
        if (want(*e)) return true;
    }
    return false;
}

}  // namespace qv::test
