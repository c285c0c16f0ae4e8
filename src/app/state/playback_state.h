#pragma once
// Where the QUEUE stands and what the decks play, as the engine's events report it.

#include <cstdint>
#include <optional>
#include <string>

#include "audio/engine_messages.h"
#include "common/time_span.h"

namespace qv {

enum class DeckSide { A, B };

struct CuePoint {
    std::string path;
    TimeSpan position;
};

// The deck fading out after an automatic switch.
struct OutgoingDeckView {
    std::string path;
    TimeSpan position;
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    bool on_deck_b = false;
};

// What the engine was last told about the next deck.
struct PreparedNext {
    std::string path;
    std::optional<float> next_bpm;
    std::optional<float> current_bpm;
    PlayId play_generation = 0;
    bool tempo_match = false;
    std::uint64_t library_revision = 0;
};

struct PlaybackState {
    std::optional<std::size_t> queue_position;
    bool playing = false;
    bool paused = false;
    bool loading = false;
    PlayId play_generation = 0;
    // Every id ever taken or handed to the engine is at most this, so a new id never meets a
    // stale deck's events.
    PlayId highest_play_id = 0;
    TimeSpan position;
    float current_peaks[2] = {0.0f, 0.0f};
    float output_peaks[2] = {0.0f, 0.0f};
    bool current_on_deck_b = false;
    float current_rate = 1.0f;
    float outgoing_rate = 1.0f;
    float next_tempo = 1.0f;
    float fade_progress = 0.0f;
    std::optional<PreparedNext> prepared_next;
    std::optional<OutgoingDeckView> outgoing_view;
    std::optional<CuePoint> cue;
    std::optional<float> seek_preview;
};

}  // namespace qv
