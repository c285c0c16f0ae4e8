#include "audio/mix_source.h"

#include <algorithm>
#include <cmath>

#include "audio/transitions.h"
#include "common/float_math.h"

namespace qv {

static_assert(kBlockSamples == kTapBlockSamples, "the tap's chunks are made for one block each");

namespace {

// The output limit; a value that is not a number leaves as silence.
float limit(float x) {
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, -0.98f, 0.98f);
}

void hold(float& holder, float value) { holder = nan_max(holder, value); }

// Seconds of margin between a run's furthest position and a point where a per-frame decision
// changes: far above the rounding of a position, a few hundred frames of per-frame work.
constexpr double kMargin = 0.01;

enum class RunKind {
    PerFrame,  // the next frame needs the per-frame steps
    Silent,    // paused, or no deck at all: the music is silence and nothing advances
    Decks,     // the current deck (and a fading deck) play on with no decision to make
};

struct RunPlan {
    RunKind kind = RunKind::PerFrame;
    std::size_t frames = 0;
    LevelWatch watch;
};

// How many of the next `n` frames can be made as one run: a run holds none of the per-frame
// decisions (the volume-drop watch entering its window or finding a drop that starts the next
// deck, the time rule, a scheduled start, the phase lock, the crossfade's last frame). Positions
// only grow, by `rate` ÷ 44,100 s a frame, so a decision that lies beyond the run's furthest
// position cannot fall inside it. The run may end earlier when the current deck runs out.
RunPlan plan_run(const MixState& s, std::size_t n, float drop) {
    if (s.paused || (!s.current && !s.outgoing)) return {RunKind::Silent, n, {}};
    if (!s.current || !s.transition.is_idle() || phase_lock_applies(s)) return {};
    const Deck& d = *s.current;
    if (!(d.rate >= 0.5f && d.rate <= 2.0f)) return {};
    if (s.outgoing) {
        // The frame that ends the crossfade releases the fading deck: it is made per frame.
        if (s.fade_pos + 1 >= s.fade_len) return {};
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.fade_len - s.fade_pos - 1));
    }
    const double rate = static_cast<double>(d.rate);
    const double p0 = d.position_secs();
    const double furthest = p0 + static_cast<double>(n) * rate / kMixRate + kMargin;

    RunPlan plan{RunKind::Decks, n, {}};
    bool watched_inside = false;
    if (d.duration) {
        const float dur = d.duration->as_secs_f32();
        const float window = std::max(dur - s.tail, dur * 0.5f);
        const auto p = static_cast<float>(p0);
        plan.watch.factor = drop;
        if (!(p < window) && d.frames_since_start > 220'499) {
            plan.watch.mode = LevelWatch::Mode::Inside;
            watched_inside = true;
        } else if (d.frames_since_start + n <= 220'500 || furthest < static_cast<double>(window)) {
            plan.watch.mode = LevelWatch::Mode::Before;
        } else {
            return {};  // the window starts within the run
        }
    }
    if (!s.outgoing && s.next) {
        if (d.duration) {
            const float threshold = s.start_before_end ? *s.start_before_end : crossfade_length(s);
            const double least_left = (d.duration->as_secs_f64() - furthest) / rate;
            if (threshold >= 0.0f && !(least_left > static_cast<double>(threshold) + kMargin)) return {};
        }
        if (watched_inside && s.fade > 0.0f && s.detect) {
            // A drop would start the next deck: the count of quiet frames grows by at most one a
            // frame, so the run ends before it could reach the hold.
            const std::uint64_t hold = hold_frames(s);
            if (d.quiet_frames + 1 >= hold) return {};
            plan.frames = static_cast<std::size_t>(std::min<std::uint64_t>(plan.frames, hold - 1 - d.quiet_frames));
        }
    }
    return plan;
}

}  // namespace

void MixSource::fill(std::span<float> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        if (used_ == kBlockSamples) {
            tap_wake_ = out.size() - done > kBlockSamples ? TapWake::Later : TapWake::Batched;
            render_block();
            tap_wake_ = TapWake::Now;
            used_ = 0;
        }
        const std::size_t n = std::min(out.size() - done, kBlockSamples - used_);
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(used_), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        used_ += n;
        done += n;
    }
}

// Frame `i` with every per-frame step, in the order the transitions need them.
void MixSource::frame_by_steps(MixState& s, std::size_t i, float drop) noexcept {
    if (!s.paused && s.current) {
        const bool dropped = volume_drop_step(s, drop);
        if (!s.outgoing && s.next) transition_trigger(s, dropped);
    }
    if (!s.paused) {
        scheduled_start(s);
        phase_lock(s);
    }

    StereoFrame c;
    if (!s.paused && s.current) {
        if (auto f = s.current->next_frame(s.auto_gain)) {
            c = *f;
        } else if (s.next) {
            start_transition(s, /*ran_out=*/true);
            if (s.current) c = s.current->next_frame(s.auto_gain).value_or(StereoFrame{});
        } else {
            s.events.send(event::Ended{s.current->play_id});
            s.release_deck(s.current);
            s.current.reset();
        }
    }

    StereoFrame music;
    if (!s.outgoing) {
        music = c;
        hold(peaks_.cur_l, std::min(std::fabs(c.left), 1.0f));
        hold(peaks_.cur_r, std::min(std::fabs(c.right), 1.0f));
    } else if (!s.paused) {
        const auto g = crossfade_gains(s);
        const StereoFrame in{g.g_in * c.left, g.g_in * c.right};
        hold(peaks_.cur_l, std::min(std::fabs(in.left), 1.0f));
        hold(peaks_.cur_r, std::min(std::fabs(in.right), 1.0f));
        const StereoFrame o = s.outgoing->next_frame(s.auto_gain).value_or(StereoFrame{});
        const StereoFrame out{g.g_out * o.left, g.g_out * o.right};
        music = {in.left + out.left, in.right + out.right};
        hold(peaks_.og_l, std::min(std::fabs(out.left), 1.0f));
        hold(peaks_.og_r, std::min(std::fabs(out.right), 1.0f));
        advance_crossfade(s);
    }
    music_[i] = music;
}

// Frames `i` to `i + n` of a run that `plan_run` found free of decisions; returns how many were
// made, fewer when the current deck ran out (that frame is then made by `frame_by_steps`).
std::size_t MixSource::run_of_frames(MixState& s, std::size_t i, std::size_t n, const LevelWatch& watch) noexcept {
    Deck& cur = *s.current;
    const std::size_t got = cur.render(&music_[i], n, s.auto_gain, watch);
    Peaks pk = peaks_;
    if (!s.outgoing) {
        for (std::size_t j = i; j < i + got; ++j) {
            hold(pk.cur_l, std::min(std::fabs(music_[j].left), 1.0f));
            hold(pk.cur_r, std::min(std::fabs(music_[j].right), 1.0f));
        }
        peaks_ = pk;
        return got;
    }
    // A fading deck that has run out keeps giving nothing, as it would frame by frame.
    const std::size_t out_got = s.outgoing->render(&fading_[i], got, s.auto_gain, LevelWatch{});
    std::fill(fading_.begin() + static_cast<std::ptrdiff_t>(i + out_got),
              fading_.begin() + static_cast<std::ptrdiff_t>(i + got), StereoFrame{});
    std::uint64_t pos = s.fade_pos;
    const std::uint64_t len = s.fade_len;
    for (std::size_t j = i; j < i + got; ++j) {
        const auto g = crossfade_gains_at(pos++, len);  // never the crossfade's last frame
        const StereoFrame c = music_[j];
        const StereoFrame o = fading_[j];
        const StereoFrame in{g.g_in * c.left, g.g_in * c.right};
        const StereoFrame out{g.g_out * o.left, g.g_out * o.right};
        music_[j] = {in.left + out.left, in.right + out.right};
        hold(pk.cur_l, std::min(std::fabs(in.left), 1.0f));
        hold(pk.cur_r, std::min(std::fabs(in.right), 1.0f));
        hold(pk.og_l, std::min(std::fabs(out.left), 1.0f));
        hold(pk.og_r, std::min(std::fabs(out.right), 1.0f));
    }
    s.fade_pos = pos;
    peaks_ = pk;
    return got;
}

std::span<const float> MixSource::render_block() noexcept {
    MixState& s = *state_;
    std::lock_guard lock(s.mutex);

    {
        std::lock_guard mic_lock(s.mic_queue->mutex);
        auto& q = s.mic_queue->samples;
        mic_.fill(0.0f);
        if (s.mic_active) {
            q.take_front(mic_);
        } else {
            q.clear();
        }
    }

    peaks_ = {};
    const float drop = drop_factor(s);
    std::size_t i = 0;
    while (i < kBlockFrames) {
        const RunPlan plan = plan_run(s, kBlockFrames - i, drop);
        std::size_t made = 0;
        if (plan.kind == RunKind::Silent) {
            std::fill(music_.begin() + static_cast<std::ptrdiff_t>(i), music_.end(), StereoFrame{});
            made = plan.frames;
        } else if (plan.kind == RunKind::Decks) {
            made = run_of_frames(s, i, plan.frames, plan.watch);
        }
        i += made;
        // A run cut short, or none at all: the next frame takes every step.
        if (made == 0 || made < plan.frames) frame_by_steps(s, i++, drop);
    }

    // Microphone, ducking, master gain and the limit. With the microphone off the ducking gain
    // only glides back up; once a step no longer moves it, it stays for the whole block.
    const float duck = s.duck_gain;
    const float duck_k = duck > 1.0f ? 0.004f : 0.00004f;
    if (!s.mic_active && duck + (1.0f - duck) * duck_k == duck) {
        const float mic_gain = s.mic_gain;
        const float master = s.master_gain;
        // The limit never gives a value that is not a number, so plain maxima hold the output peaks.
        float out_l = peaks_.out_l, out_r = peaks_.out_r, mic = peaks_.mic;
        for (std::size_t j = 0; j < kBlockFrames; ++j) {
            const float x = mic_[j] * mic_gain;
            const float left = limit((duck * music_[j].left + x) * master);
            const float right = limit((duck * music_[j].right + x) * master);
            block_[2 * j] = left;
            block_[2 * j + 1] = right;
            out_l = std::max(out_l, std::fabs(left));
            out_r = std::max(out_r, std::fabs(right));
            hold(mic, std::fabs(x));
        }
        peaks_.out_l = out_l;
        peaks_.out_r = out_r;
        peaks_.mic = mic;
    } else {
        for (std::size_t j = 0; j < kBlockFrames; ++j) {
            const StereoFrame music = music_[j];
            const float x = mic_[j] * s.mic_gain;
            const float target = (s.mic_active && std::fabs(x) > 0.012f) ? 0.25f : 1.0f;
            const float k = s.duck_gain > target ? 0.004f : 0.00004f;
            s.duck_gain += (target - s.duck_gain) * k;

            const float left = limit((s.duck_gain * music.left + x) * s.master_gain);
            const float right = limit((s.duck_gain * music.right + x) * s.master_gain);
            block_[2 * j] = left;
            block_[2 * j + 1] = right;
            hold(peaks_.out_l, std::fabs(left));
            hold(peaks_.out_r, std::fabs(right));
            hold(peaks_.mic, std::fabs(x));
        }
    }

    const Peaks& pk = peaks_;
    s.status_counter += kBlockFrames;
    if (s.status_counter >= kStatusFrames) {
        s.status_counter = 0;
        if (s.current) {
            std::optional<float> outgoing_rate;
            if (s.outgoing) outgoing_rate = s.outgoing->rate;
            s.events.send(event::Rates{outgoing_rate, s.current->play_id, s.current->rate});
            s.events.send(event::Progress{s.current->play_id, pk.cur_l, pk.cur_r, s.current->position()});
        }
        if (s.outgoing) s.events.send(event::OutgoingProgress{pk.og_l, pk.og_r, s.outgoing->position()});
        if (s.current || s.mic_active || s.tap || pk.out_l > 0.0f || pk.out_r > 0.0f) {
            s.events.send(event::Meters{pk.out_l, pk.out_r, pk.mic});
        }
    }
    if (s.outgoing) {
        s.events.send(event::FadeProgress{static_cast<float>(s.fade_pos) /
                                          static_cast<float>(std::max<std::uint64_t>(s.fade_len, 1))});
    }
    if (s.tap) offer_block(*s.tap, block_, tap_wake_);
    return block_;
}

}  // namespace qv
