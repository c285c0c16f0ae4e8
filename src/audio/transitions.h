#pragma once
// Automatic mixing inside the renderer's frame loop: when to leave the playing track, how to
// start the next one (at once or on a beat), how long to crossfade and how to keep two tracks
// in beat phase. Every function runs with the mix state's lock held.

#include <cstdint>
#include <optional>

#include "audio/mix_state.h"

namespace qv {

// 0.9 × duration ÷ base_rate; none for a deck without a duration.
std::optional<float> crossfade_limit(const Deck& deck) noexcept;
// The smallest of `fade` and the limits of the current and the next deck (NaN terms ignored).
float crossfade_length(const MixState& state) noexcept;

// Level ratio below the loudest level that counts as a drop: 10^(−drop_db ÷ 10). The renderer
// computes it once per block; the settings cannot change within one.
float drop_factor(const MixState& state) noexcept;
// Updates the current deck's loudest level and quiet-frame count; true when the drop held long enough.
bool volume_drop_step(MixState& state, float drop_factor) noexcept;
// Quiet frames that make a drop: `hold` in frames.
std::uint64_t hold_frames(const MixState& state) noexcept;
inline bool volume_drop_step(MixState& state) noexcept { return volume_drop_step(state, drop_factor(state)); }
void transition_trigger(MixState& state, bool drop) noexcept;
void scheduled_start(MixState& state) noexcept;
void phase_lock(MixState& state) noexcept;
// True when `phase_lock` may change the current deck's rate in this frame.
bool phase_lock_applies(const MixState& state) noexcept;

struct CrossfadeGains {
    float g_in = 1.0f;
    float g_out = 0.0f;
};
// Equal-power gains for the current crossfade frame, and for frame `pos` of a crossfade of `len`.
CrossfadeGains crossfade_gains(const MixState& state) noexcept;
CrossfadeGains crossfade_gains_at(std::uint64_t pos, std::uint64_t len) noexcept;
// One crossfade frame done; releases the outgoing deck and reports it at the end.
void advance_crossfade(MixState& state) noexcept;

// Makes the next deck current. `ran_out` is set when the current deck has already ended: the
// next track then comes in at full level at once rather than fading in from silence.
void start_transition(MixState& state, bool ran_out = false) noexcept;

}  // namespace qv
