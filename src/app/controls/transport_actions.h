#pragma once
// The controls panel's operations: STOP and pause, when the transport buttons are enabled,
// and the texts of the state word, the NOW / NEXT lines and the crossfade line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/engine_link.h"
#include "app/state/list_state.h"
#include "app/state/mix_controls.h"
#include "app/state/playback_state.h"
#include "app/state/status_line.h"

namespace qv {

struct TransportView {
    bool start_enabled = false;  // QUEUE not empty and nothing playing
    bool stop_enabled = false;   // playing
    bool pause_enabled = false;  // playing and not loading
    bool paused = false;         // the pause button offers "▶ 再開"
    std::string_view state_word;
};

TransportView transport_view(const ListState& lists, const PlaybackState& playback);

// STOP: a new play id (so the old deck's events are ignored), the engine stops, and the
// playback view returns to its stopped state.
void stop_clicked(PlaybackState& playback, EngineLink& engine, StatusLine& status);
// Pause or resume; the stream connection and the microphone go on.
void pause_clicked(PlaybackState& playback, EngineLink& engine, StatusLine& status);

// "{artist} — {title}" of the library track of the QUEUE entry, or "—".
std::string queue_entry_line(const ListState& lists, std::optional<std::size_t> entry);
std::string now_line_text(const ListState& lists, const PlaybackState& playback);
std::string next_line_text(const ListState& lists, const PlaybackState& playback);
// "A → B 40%" during a crossfade, "次曲 ×1.020" in Dance with tempo matching, else nothing.
std::optional<std::string> crossfade_line_text(const PlaybackState& playback, const MixControls& mix);

}  // namespace qv
