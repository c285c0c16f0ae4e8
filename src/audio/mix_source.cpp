#include "audio/mix_source.h"

#include <algorithm>
#include <cmath>

#include "audio/transitions.h"
#include "common/float_math.h"

namespace qv {
namespace {

// The output limit; a value that is not a number leaves as silence.
float limit(float x) {
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, -0.98f, 0.98f);
}

struct Peaks {
    float cur_l = 0, cur_r = 0, out_l = 0, out_r = 0, og_l = 0, og_r = 0, mic = 0;
};

void hold(float& holder, float value) { holder = nan_max(holder, value); }

}  // namespace

void MixSource::fill(std::span<float> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        if (used_ == kBlockSamples) {
            render_block();
            used_ = 0;
        }
        const std::size_t n = std::min(out.size() - done, kBlockSamples - used_);
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(used_), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        used_ += n;
        done += n;
    }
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

    Peaks pk;
    const float drop = drop_factor(s);
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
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
            hold(pk.cur_l, std::min(std::fabs(c.left), 1.0f));
            hold(pk.cur_r, std::min(std::fabs(c.right), 1.0f));
        } else if (!s.paused) {
            const auto g = crossfade_gains(s);
            const StereoFrame in{g.g_in * c.left, g.g_in * c.right};
            hold(pk.cur_l, std::min(std::fabs(in.left), 1.0f));
            hold(pk.cur_r, std::min(std::fabs(in.right), 1.0f));
            const StereoFrame o = s.outgoing->next_frame(s.auto_gain).value_or(StereoFrame{});
            const StereoFrame out{g.g_out * o.left, g.g_out * o.right};
            music = {in.left + out.left, in.right + out.right};
            hold(pk.og_l, std::min(std::fabs(out.left), 1.0f));
            hold(pk.og_r, std::min(std::fabs(out.right), 1.0f));
            advance_crossfade(s);
        }

        const float x = mic_[i] * s.mic_gain;
        const float target = (s.mic_active && std::fabs(x) > 0.012f) ? 0.25f : 1.0f;
        const float k = s.duck_gain > target ? 0.004f : 0.00004f;
        s.duck_gain += (target - s.duck_gain) * k;

        const float left = limit((s.duck_gain * music.left + x) * s.master_gain);
        const float right = limit((s.duck_gain * music.right + x) * s.master_gain);
        block_[2 * i] = left;
        block_[2 * i + 1] = right;
        hold(pk.out_l, std::fabs(left));
        hold(pk.out_r, std::fabs(right));
        hold(pk.mic, std::fabs(x));
    }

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
    if (s.tap) offer_block(*s.tap, block_);
    return block_;
}

}  // namespace qv
