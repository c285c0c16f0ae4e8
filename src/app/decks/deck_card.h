#pragma once
// A deck card: which track it shows and where that track stands, the geometry of its painted
// turntable, its texts, and picking a play position on it (a seek while playing, the cue that
// START uses while stopped).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/state/engine_link.h"
#include "app/state/list_state.h"
#include "app/state/playback_state.h"
#include "app/state/shell_state.h"
#include "common/time_span.h"

namespace qv {

enum class DeckSide;
struct Track;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A: amber, B: cyan.
Rgb deck_accent(DeckSide side);

struct DeckCardState {
    std::optional<std::size_t> track;  // library index
    bool current_side = false;         // the card of the deck that plays (or that START plays)
    bool outgoing = false;             // the card of the deck fading out
    TimeSpan play_position;            // where the waveform's play head and the disc stand
    float progress = 0.0f;             // play_position over the duration, 0 without one
    float rate = 1.0f;
    TimeSpan time_position;            // the time shown: always the play position
    bool spinning = false;
    float disc_angle = 0.0f;           // radians
    bool seekable = false;
};

DeckCardState deck_card_state(const ListState& lists, const PlaybackState& playback, DeckSide side);

struct PointF {
    float x = 0.0f, y = 0.0f;
};

// Where everything of a card lies, for a card whose top-left corner is (x, y) in a content area
// of `avail_width` × `avail_height`.
struct DeckCardLayout {
    PointF origin;
    float width = 0.0f;   // W
    float height = 0.0f;  // h = clamp(H − 62, 95, 550)
    float scale = 0.0f;   // s
    PointF cover_centre;
    float cover_side = 0.0f;
    PointF platter_centre;  // C
    float platter_radius = 0.0f;  // R
    PointF arm_pivot, arm_elbow, arm_end;
    PointF wave_min, wave_max;
};

DeckCardLayout deck_card_layout(float x, float y, float avail_width, float avail_height);

// "BPM —", "BPM 128.0" or, while the tempo is changed, "BPM 128.0 → 130.6".
std::string deck_bpm_text(std::optional<float> bpm, float rate);
// "01:05 / 03:20"; the duration part is "--:--" when there is none.
std::string deck_time_text(TimeSpan position, std::optional<TimeSpan> duration);

// Where a pointer at `pointer_x` falls on a box, 0 to 1; none for a box without width or a
// position that is not a number.
std::optional<double> pick_fraction(float pointer_x, float box_left, float box_width);
// The position a pick at `fraction` of the waveform names: never the very end of the track, and
// saturated rather than wrapped for any duration. None without a duration or for a fraction that
// is not a number.
std::optional<TimeSpan> pick_target(std::optional<TimeSpan> duration, double fraction);
// Carries out a picked position: a seek of the playing deck, or the cue and the shown time of
// the stopped card A.
void apply_position_pick(PlaybackState& playback, EngineLink& engine, const Track& track, TimeSpan target);

// The card, its "位置" slider and its two level meters, into the current content area.
void draw_deck_card(DeckSide side, const ListState& lists, PlaybackState& playback, EngineLink& engine,
                    const ShellState& shell);

}  // namespace qv
