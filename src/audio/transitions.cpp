/*
 * Decides when the current deck gives way and carries out the change. transition_trigger weighs
 * the time left and the result of volume_drop_step; start_decision then starts at once or stores a
 * position that scheduled_start waits for. Both ways end in start_transition, which moves the
 * decks and fixes the fade length. crossfade_gains, phase_lock and advance_crossfade then serve
 * the fade until the outgoing deck is released. What must last between calls lives in MixState and
 * its decks.
 */
#include "audio/transitions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "beats/beat_map.h"
#include "common/float_math.h"

namespace qv {
namespace {

// Dereferences the duration unchecked; callers test it first.
float duration_f32(const Deck& deck) { return deck.duration->as_secs_f32(); }

// max(0, D − P) ÷ rate in 32-bit seconds; none without a duration.
std::optional<float> remaining_real(const Deck& deck) {
    if (!deck.duration) return std::nullopt;
    const float left = std::max(0.0f, duration_f32(deck) - static_cast<float>(deck.position_secs()));
    return left / deck.rate;
}

const BeatMap* usable_map(const Deck& deck) {
    if (!deck.beat_map || !*deck.beat_map) return nullptr;
    const BeatMap& map = **deck.beat_map;
    return beat_map_is_usable_for_sync(map) ? &map : nullptr;
}

// Truncates to whole frames. Zero, negative and NaN seconds give 0, and products from 2^64 up
// saturate, because converting them to an integer would be undefined.
std::uint64_t frames_of(double secs) {
    if (!(secs > 0.0)) return 0;
    const double f = secs * kMixRate;
    if (f >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(f);
}

// Needs both decks present. The start is delayed only if the next track's first beat can land on a
// beat of the current one within a second; whatever fails on the way starts it at once. The range
// tests are written negated so that NaN fails them too.
void start_decision(MixState& state) {
    Deck& cur = *state.current;
    Deck& nxt = *state.next;
    auto start_now = [&] {
        state.transition = TransitionState::idle();
        start_transition(state);
    };
    if (!state.tempo_match) return start_now();
    const BeatMap* cm = usable_map(cur);
    const BeatMap* nm = usable_map(nxt);
    if (!cm || !nm) return start_now();
    // The rate at which the next track would match the current tempo: 120 BPM at rate 1.0 against
    // 125 BPM gives 0.96, which is within range.
    const float q = cm->bpm * cur.rate / nm->bpm;
    if (!(q >= 0.92f && q <= 1.08f)) return start_now();
    const double d = nm->times.front() / static_cast<double>(nxt.rate);
    if (!(d <= 2.0)) return start_now();
    const double p = cur.position_secs();
    const double r = static_cast<double>(cur.rate);
    // d is in real seconds and beat times are in track seconds, hence the factor r. With p = 100,
    // r = 1 and d = 0.3, t is 100.3; a beat at 100.5 gives w = 0.2 and a start at 100.2, so both
    // beats fall at 100.5.
    const double t = p + d * r;
    const auto b = next_beat_time(cm->times, t);
    if (!b) return start_now();
    const double w = (*b - t) / r;
    if (!(w >= 0.0 && w <= 1.0)) return start_now();
    const auto remaining = cur.remaining_time();
    if (!remaining || !(d + w + 0.1 < static_cast<double>(*remaining))) return start_now();
    state.transition = TransitionState::scheduled(p + w * r);
}

}  // namespace

std::optional<float> crossfade_limit(const Deck& deck) noexcept {
    if (!deck.duration) return std::nullopt;
    return 0.9f * duration_f32(deck) / deck.base_rate;
}

float crossfade_length(const MixState& state) noexcept {
    float len = state.fade;
    if (state.current) {
        if (auto lim = crossfade_limit(*state.current)) len = nan_min(len, *lim);
    }
    if (state.next) {
        if (auto lim = crossfade_limit(*state.next)) len = nan_min(len, *lim);
    }
    return len;
}

float drop_factor(const MixState& state) noexcept { return std::pow(10.0f, -state.drop_db / 10.0f); }

bool volume_drop_step(MixState& state, float factor) noexcept {
    Deck& deck = *state.current;
    if (!deck.duration) return false;
    const float d = duration_f32(deck);
    const auto p = static_cast<float>(deck.position_secs());
    // Drops count only in the last `tail` seconds and never in the first half: with a tail of 90,
    // a 240 s track is watched from 150 s and a 120 s track from 60 s.
    const float window = std::max(d - state.tail, d * 0.5f);
    if (p < window || deck.frames_since_start <= 220'499) {
        // The loudest level is learned only here, before the watch begins, and stays fixed
        // afterwards.
        deck.peak_level = std::max(deck.peak_level, deck.level);
        deck.quiet_frames = 0;
        return false;
    }
    if (deck.peak_level > 0.000001f && deck.level < deck.peak_level * factor) {
        deck.quiet_frames += 1;
    } else {
        // One frame that is loud enough restarts the count, so the quiet must be unbroken.
        deck.quiet_frames = 0;
    }
    return deck.quiet_frames >= hold_frames(state);
}

std::uint64_t hold_frames(const MixState& state) noexcept { return frames_of(static_cast<double>(state.hold)); }

void transition_trigger(MixState& state, bool drop) noexcept {
    const Deck& cur = *state.current;
    bool time_rule = false;
    if (auto r = remaining_real(cur)) {
        // A set start_before_end replaces the crossfade length as the threshold; the two are not
        // combined.
        time_rule = state.start_before_end ? *state.start_before_end >= *r : crossfade_length(state) >= *r;
    }
    if (time_rule) {
        if (state.transition.is_idle()) start_decision(state);
        // Once the time rule holds, the drop is not considered, and a start already scheduled is
        // left as it is.
        return;
    }
    if (state.fade > 0.0f && state.detect && drop && state.transition.is_idle()) start_decision(state);
}

void scheduled_start(MixState& state) noexcept {
    if (state.transition.is_idle() || !state.current) return;
    if (state.current->position_secs() >= *state.transition.scheduled_start_at) start_transition(state);
}

bool phase_lock_applies(const MixState& state) noexcept {
    return state.tempo_match && state.outgoing && state.current && usable_map(*state.outgoing) &&
           usable_map(*state.current);
}

void phase_lock(MixState& state) noexcept {
    if (!state.tempo_match || !state.outgoing || !state.current) return;
    Deck& out = *state.outgoing;
    Deck& cur = *state.current;
    const BeatMap* om = usable_map(out);
    const BeatMap* cm = usable_map(cur);
    if (!om || !cm) return;
    const auto po = beat_phase_at(*om, out.position_secs(), out.beat_hint);
    const auto pc = beat_phase_at(*cm, cur.position_secs(), cur.beat_hint);
    if (!po || !pc) return;
    // The rate at which the current deck's beats last as long as the outgoing deck's: periods of
    // 0.50 s and 0.48 s with the outgoing rate at 1.0 give about 1.042.
    const double q = (pc->period / po->period) * static_cast<double>(out.rate);
    if (!(q >= 0.92 && q <= 1.08)) return;
    // The sum lies in [-0.5, 1.5); below 1 in magnitude the remainder is the value itself.
    const double x = po->phase - pc->phase + 0.5;
    // Wraps the phase difference to [-0.5, 0.5) so that the shorter way round is corrected.
    // Outgoing 0.9 and current 0.1 give x = 1.3 and e = -0.2: the current deck is ahead and is
    // slowed, by 1.5 % at most.
    double e = std::fabs(x) < 1.0 ? x : std::fmod(x, 1.0);
    if (e < 0.0) e += 1.0;
    e -= 0.5;
    const double c = std::clamp(e * 0.08, -0.015, 0.015);
    const double target = std::clamp(q * (1.0 + c), 0.92, 1.08);
    // Each call covers only a small part of the way to the target, so the rate glides rather than
    // jumps.
    cur.rate = static_cast<float>(static_cast<double>(cur.rate) + (target - static_cast<double>(cur.rate)) / 11'025.0);
}

CrossfadeGains crossfade_gains(const MixState& state) noexcept {
    return crossfade_gains_at(state.fade_pos, state.fade_len);
}

// `len` must not be zero. The squares of the two gains add up to 1; halfway through, both are
// about 0.707.
CrossfadeGains crossfade_gains_at(std::uint64_t pos, std::uint64_t len) noexcept {
    const double p = static_cast<double>(pos) / static_cast<double>(len);
    const double angle = p * std::numbers::pi / 2.0;
    return {static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle))};
}

void advance_crossfade(MixState& state) noexcept {
    state.fade_pos += 1;
    if (state.fade_pos >= state.fade_len) {
        state.release_deck(state.outgoing);
        state.events.send(event::FadeFinished{});
    }
}

// The limits are read before the decks move, since they depend on both. Without a next deck only
// the schedule is cleared.
void start_transition(MixState& state, bool ran_out) noexcept {
    state.transition = TransitionState::idle();
    float len = state.fade;
    if (state.current) {
        if (auto lim = crossfade_limit(*state.current)) len = nan_min(len, *lim);
    }
    if (state.next) {
        if (auto lim = crossfade_limit(*state.next)) len = nan_min(len, *lim);
    }
    if (!state.next) return;
    std::optional<Deck> incoming = std::move(state.next);
    // Moving from an optional leaves it engaged, so the slot has to be emptied explicitly.
    state.next.reset();

    float r = 0.0f;
    // The fade cannot outlast what is left of the current deck. A deck that ran out, is absent or
    // has no duration gives 0, which means a hard cut.
    if (!ran_out && state.current) r = remaining_real(*state.current).value_or(0.0f);
    len = std::max(0.0f, nan_min(len, r));
    state.fade_len = frames_of(static_cast<double>(len));
    state.fade_pos = 0;

    // A deck still fading from an earlier transition is let go before its slot is used again.
    state.release_deck(state.outgoing);
    if (state.fade_len > 0) {
        state.outgoing = std::move(state.current);
    } else {
        state.release_deck(state.current);
    }
    state.current.reset();

    // Sent before the move below, while `incoming` still holds the deck's data.
    state.events.send(event::Switched{incoming->path, incoming->duration, incoming->play_id});
    state.current = std::move(incoming);
    if (state.fade_len == 0) state.events.send(event::FadeFinished{});
}

}  // namespace qv
