// The renderer works through a block in runs of frames wherever no per-frame decision can fall
// inside the run. Its output must be exactly what the per-frame steps give: every scenario here
// is rendered twice from identical states, once by `MixSource` and once by a plain loop that
// makes every step for every frame, and the samples, events and deck states must agree to the bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "audio/mix_source.h"
#include "audio/support/fakes.h"
#include "audio/transitions.h"
#include "common/float_math.h"

namespace qv {
namespace {

// The renderer's per-frame body, step by step, for every frame of the block.
class PerFrameRenderer {
public:
    // Holds nothing but the shared state: whatever carries over from one block to the next lives
    // in MixState, which is why comparing the two states is enough to compare the two renderers.
    explicit PerFrameRenderer(std::shared_ptr<MixState> state) : state_(std::move(state)) {}

    std::vector<float> render_block() {
        MixState& s = *state_;
        // Held for the whole block, events included. The microphone queue has its own lock, taken
        // inside this one and only for as long as the samples are copied or dropped.
        std::lock_guard lock(s.mutex);
        std::vector<float> mic(kBlockFrames, 0.0f);
        {
            std::lock_guard mic_lock(s.mic_queue->mutex);
            if (s.mic_active) {
                s.mic_queue->samples.take_front(mic);
            } else {
                // Samples that arrive while the microphone is off are thrown away, so switching it
                // on does not play old sound. The block's `mic` buffer then stays at its zeros.
                s.mic_queue->samples.clear();
            }
        }
        auto hold = [](float& h, float v) { h = nan_max(h, v); };
        float cur_l = 0, cur_r = 0, out_l = 0, out_r = 0, og_l = 0, og_r = 0, mic_peak = 0;
        std::vector<float> block;
        // The order inside a frame matters: first the decisions that may change decks or rates,
        // then the reading of the decks, the crossfade, the ducking and the limiter. A decision
        // therefore already affects the frame in which it falls.
        for (std::size_t i = 0; i < kBlockFrames; ++i) {
            if (!s.paused && s.current) {
                // Runs for every unpaused frame with a current deck, even during a crossfade or
                // without a next deck, because it keeps counts in the state. Its answer is used
                // only when a transition may start.
                const bool dropped = volume_drop_step(s);
                // While an outgoing deck is still fading, no further transition is triggered here.
                if (!s.outgoing && s.next) transition_trigger(s, dropped);
            }
            if (!s.paused) {
                scheduled_start(s);
                phase_lock(s);
            }
            StereoFrame c;
            if (!s.paused && s.current) {
                // An empty result means the deck has run out. With a next deck waiting, the
                // transition starts at once and the new current deck supplies this very frame, so
                // no silent frame falls between the two.
                if (auto f = s.current->next_frame(s.auto_gain)) {
                    c = *f;
                } else if (s.next) {
                    start_transition(s, true);
                    if (s.current) c = s.current->next_frame(s.auto_gain).value_or(StereoFrame{});
                } else {
                    // The event needs the play id, so it is sent before the deck is given up.
                    s.events.send(event::Ended{s.current->play_id});
                    s.release_deck(s.current);
                    s.current.reset();
                }
            }
            StereoFrame music;
            // Tested only after the current deck was read, since running out may just have started
            // a transition and set the outgoing deck. Without one, the current deck passes through
            // with no fade gain.
            if (!s.outgoing) {
                music = c;
                hold(cur_l, std::min(std::fabs(c.left), 1.0f));
                hold(cur_r, std::min(std::fabs(c.right), 1.0f));
            } else if (!s.paused) {
                // Reached only when not paused: a pause in the middle of a crossfade leaves
                // `music` silent, reads neither deck and keeps the fade position where it is.
                const auto g = crossfade_gains(s);
                const StereoFrame in{g.g_in * c.left, g.g_in * c.right};
                hold(cur_l, std::min(std::fabs(in.left), 1.0f));
                hold(cur_r, std::min(std::fabs(in.right), 1.0f));
                // An outgoing deck that ends before its fade does counts as silence, and the fade
                // runs on.
                const StereoFrame o = s.outgoing->next_frame(s.auto_gain).value_or(StereoFrame{});
                const StereoFrame out{g.g_out * o.left, g.g_out * o.right};
                music = {in.left + out.left, in.right + out.right};
                hold(og_l, std::min(std::fabs(out.left), 1.0f));
                hold(og_r, std::min(std::fabs(out.right), 1.0f));
                // Comes after the gains were used, so the first frame of a fade is mixed at its
                // starting position.
                advance_crossfade(s);
            }
            const float x = mic[i] * s.mic_gain;
            // Microphone sound above 0.012 pulls the music toward a quarter of its level. The pull
            // down is 100 times faster than the recovery: 1 / 0.004 = 250 frames against 1 /
            // 0.00004 = 25,000, about 6 ms and 0.57 s at 44,100 Hz. The first step down from 1.0
            // gives 1 + (0.25 - 1) * 0.004 = 0.997.
            const float target = (s.mic_active && std::fabs(x) > 0.012f) ? 0.25f : 1.0f;
            const float k = s.duck_gain > target ? 0.004f : 0.00004f;
            s.duck_gain += (target - s.duck_gain) * k;
            // NaN needs its own test because std::clamp would hand it through: both of its
            // comparisons are false for NaN.
            auto limit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -0.98f, 0.98f); };
            // Ducking acts on the music alone. The microphone is added after it, and the master
            // gain then scales the sum.
            const float left = limit((s.duck_gain * music.left + x) * s.master_gain);
            const float right = limit((s.duck_gain * music.right + x) * s.master_gain);
            block.push_back(left);
            block.push_back(right);
            // Output peaks are taken after the limiter and so never pass 0.98, whereas the deck
            // peaks above are taken before ducking and master gain and capped at 1.
            hold(out_l, std::fabs(left));
            hold(out_r, std::fabs(right));
            hold(mic_peak, std::fabs(x));
        }
        // The counter runs across blocks, but the peaks are locals of this call: a status event
        // reports the peaks of the block that reaches the threshold, not of the whole interval.
        s.status_counter += kBlockFrames;
        if (s.status_counter >= kStatusFrames) {
            s.status_counter = 0;
            if (s.current) {
                std::optional<float> outgoing_rate;
                if (s.outgoing) outgoing_rate = s.outgoing->rate;
                s.events.send(event::Rates{outgoing_rate, s.current->play_id, s.current->rate});
                s.events.send(event::Progress{s.current->play_id, cur_l, cur_r, s.current->position()});
            }
            if (s.outgoing) s.events.send(event::OutgoingProgress{og_l, og_r, s.outgoing->position()});
            // With no deck, microphone or tap and a silent output, no meter event is sent.
            if (s.current || s.mic_active || s.tap || out_l > 0.0f || out_r > 0.0f)
                s.events.send(event::Meters{out_l, out_r, mic_peak});
        }
        // Sent in each block that ends with an outgoing deck, regardless of the status counter.
        // The lower bound of 1 keeps a fade length of zero from dividing by zero.
        if (s.outgoing)
            s.events.send(event::FadeProgress{static_cast<float>(s.fade_pos) /
                                              static_cast<float>(std::max<std::uint64_t>(s.fade_len, 1))});
        return block;
    }

private:
    std::shared_ptr<MixState> state_;
};

// Hexadecimal notation writes the value without rounding, so a difference in the last bit is
// visible in the text that the test compares.
std::string hex(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%a", static_cast<double>(v));
    return b;
}

// Events are compared through this text. A kind without its own branch becomes \"other event\"
// whatever it holds, so a new event needs a branch here before its fields take part in the
// comparison.
std::string describe(const EngineEvent& e) {
    // Two whole numbers around a dot, not a decimal fraction: 1 s and 5 ns gives \"1.5\".
    auto ts = [](TimeSpan t) { return std::to_string(t.secs) + "." + std::to_string(t.nanos); };
    return std::visit(
        [&](const auto& v) -> std::string {
            using E = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<E, event::Progress>)
                return "Progress " + std::to_string(v.play_id) + " " + hex(v.peak_left) + " " + hex(v.peak_right) + " " +
                       ts(v.position);
            else if constexpr (std::is_same_v<E, event::OutgoingProgress>)
                return "OutgoingProgress " + hex(v.peak_left) + " " + hex(v.peak_right) + " " + ts(v.position);
            else if constexpr (std::is_same_v<E, event::Rates>)
                return "Rates " + std::to_string(v.play_id) + " " + hex(v.rate) + " " +
                       (v.outgoing_rate ? hex(*v.outgoing_rate) : "-");
            else if constexpr (std::is_same_v<E, event::Meters>)
                return "Meters " + hex(v.out_left) + " " + hex(v.out_right) + " " + hex(v.mic);
            else if constexpr (std::is_same_v<E, event::FadeProgress>)
                return "FadeProgress " + hex(v.progress);
            else if constexpr (std::is_same_v<E, event::Switched>)
                return "Switched " + std::to_string(v.play_id) + " " + v.path.string();
            else if constexpr (std::is_same_v<E, event::Ended>)
                return "Ended " + std::to_string(v.play_id);
            else if constexpr (std::is_same_v<E, event::FadeFinished>)
                return "FadeFinished";
            else
                return "other event";
        },
        e);
}

std::string hex(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%a", v);
    return b;
}

// Lists the values a deck carries from block to block. Counters and filter values are included
// because a difference there may reach the samples only much later.
std::string describe(const std::optional<Deck>& d) {
    if (!d) return "none";
    return std::to_string(d->play_id) + " frames " + std::to_string(d->frames) + " since " +
           std::to_string(d->frames_since_start) + " quiet " + std::to_string(d->quiet_frames) + " level " +
           hex(d->level) + " peak " + hex(d->peak_level) + " gain " + hex(d->gain) + " slow " + hex(d->slow_power) +
           " rate " + hex(d->rate) + " frac " + hex(d->frac) + " offset " + hex(d->time_offset) +
           (d->ended ? " ended" : "");
}

// Of a scheduled transition, only whether there is one goes into the text.
std::string describe(const MixState& s) {
    return "current " + describe(s.current) + " | next " + describe(s.next) + " | outgoing " + describe(s.outgoing) +
           " | fade " + std::to_string(s.fade_pos) + "/" + std::to_string(s.fade_len) + " duck " + hex(s.duck_gain) +
           (s.transition.is_idle() ? "" : " scheduled");
}

struct Scenario {
    std::string name;
    // Called once for each of the two states, so it must build new decks every time and give the
    // same result at each call.
    std::function<void(MixState&)> setup;
    std::size_t blocks;
    // Called before each block on both states, with the block's number.
    std::function<void(MixState&, std::size_t)> before_block = [](MixState&, std::size_t) {};
};

// One second of a two-tone signal, computed once: the tracks below repeat it.
const std::vector<float>& tone_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(44'100);
        // Both tones make a whole number of cycles in the one second, 220 and 3,001, so the table
        // can repeat without a jump at the seam.
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double x = static_cast<double>(i) / 44'100.0;
            t[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * x) + 0.05 * std::sin(2 * M_PI * 3'001.0 * x));
        }
        return t;
    }();
    return table;
}

// `step` walks the table at another speed, for a second, different track.
test::TrackSpec music(double secs, std::uint64_t step = 1) {
    // The table is static, so the pointer captured below stays valid for as long as a track uses
    // it. With step 3 the tones become 660 Hz and 9,003 Hz. The right channel is inverted and
    // quieter, which tells the channels apart.
    const std::vector<float>* t = &tone_table();
    return test::track_of_secs(secs, [t, step](std::uint64_t i) {
        const float l = (*t)[(i * step) % t->size()];
        return std::pair{l, -0.8f * l};
    });
}

// Music that stops at `stop` seconds and then only hisses faintly.
test::TrackSpec music_that_stops(double secs, double stop) {
    const std::vector<float>* t = &tone_table();
    const auto stop_frame = static_cast<std::uint64_t>(stop * 44'100.0);
    return test::track_of_secs(secs, [t, stop_frame](std::uint64_t i) {
        const float v = (*t)[i % t->size()] * (i < stop_frame ? 1.0f : 0.01f);
        return std::pair{v, v};
    });
}

// The cast drops a partial block; the two added blocks carry the run past the given time.
std::size_t blocks_of(double secs) { return static_cast<std::size_t>(secs * 44'100.0 / kBlockFrames) + 2; }

// The signal depends only on the arguments, so both states are fed alike. At the gain of 0.7 used
// below it peaks at 0.035 and crosses the 0.012 ducking threshold again and again.
void feed_mic(MixState& s, std::size_t block, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.05f * std::sin(0.01f * static_cast<float>(block * n + i));
    std::lock_guard lock(s.mic_queue->mutex);
    for (float x : v) s.mic_queue->samples.push_back(x);
}

TEST(BlockRendering, EqualsThePerFrameSteps) {
    const std::vector<Scenario> scenarios = {
        {"one deck with auto gain to its end, then silence",
         [](MixState& s) { s.current = test::make_deck(music(3.0), 1); },
         blocks_of(4.0)},
        {"time-rule crossfade into the next deck and the fade's end",
         [](MixState& s) {
             s.start_before_end = 2.0f;
             s.fade = 1.5f;
             s.current = test::make_deck(music(6.0), 1);
             s.next = test::make_deck(music(5.0, 3), 2);
         },
         blocks_of(12.0)},
        {"tempo-matched next deck without phase lock, rates apart from 1",
         [](MixState& s) {
             s.start_before_end = 2.5f;
             s.current = test::make_deck(music(6.0), 1, 1.04f);
             s.next = test::make_deck(music(5.0, 3), 2, 0.96875f);
         },
         blocks_of(10.0)},
        {"phase lock during the crossfade, beat-aligned start",
         [](MixState& s) {
             s.start_before_end = 4.0f;
             s.fade = 4.0f;
             s.tempo_match = true;
             s.current = test::make_deck(music(14.0), 1, 1.0f, 124.0f);
             s.current->beat_map = test::beat_grid(124.0f, 0.25, 60.0 / 124.0, 28);
             // 124 / 128 = 0.96875 brings the 128 BPM track down to the tempo of the current deck.
             s.next = test::make_deck(music(12.0, 3), 2, 0.96875f, 128.0f);
             s.next->beat_map = test::beat_grid(128.0f, 0.5, 60.0 / 128.0, 24);
         },
         blocks_of(16.0)},
        {"volume drop found near the end starts the crossfade early",
         [](MixState& s) {
             s.start_before_end = 2.0f;
             s.fade = 3.0f;
             s.tail = 12.0f;
             s.hold = 0.5f;
             s.current = test::make_deck(music_that_stops(20.0, 12.0), 1);
             s.next = test::make_deck(music(4.0, 3), 2);
         },
         blocks_of(17.0)},
        {"volume drop without a next deck only counts",
         [](MixState& s) {
             s.tail = 8.0f;
             s.hold = 0.5f;
             s.current = test::make_deck(music_that_stops(12.0, 8.0), 1);
         },
         blocks_of(13.0)},
        {"a sought deck inside the drop window waits five seconds",
         [](MixState& s) {
             s.start_before_end = 1.0f;
             s.tail = 20.0f;
             s.hold = 0.5f;
             const test::TrackSpec a = music_that_stops(30.0, 17.0);
             // Built by hand because the track has to be moved to 16 s before the deck takes it
             // over. `restart_at` then gives the deck the same time, so its clock and its track
             // agree, one second before the music stops.
             auto track = std::make_unique<test::GeneratedTrack>(a.fn, a.frames, a.duration);
             (void)track->seek(TimeSpan{16, 0});
             s.current.emplace("/a.mp3", 1, std::nullopt, 1.0f, a.duration, std::move(track));
             s.current->restart_at(TimeSpan{16, 0});
             s.next = test::make_deck(music(6.0, 3), 2);
         },
         blocks_of(7.0)},
        {"a deck without a duration runs out into the next one",
         [](MixState& s) {
             test::TrackSpec a = music(3.0);
             // Without a duration there is no remaining time to go by, so this reaches the branch
             // where the current deck runs out with a next deck waiting.
             a.duration.reset();
             s.current = test::make_deck(a, 1);
             s.next = test::make_deck(music(2.0, 3), 2);
         },
         blocks_of(6.0)},
        {"a next track shorter than the fade, and the block it ends in",
         [](MixState& s) {
             s.start_before_end = 4.0f;
             s.fade = 8.0f;
             s.current = test::make_deck(music(6.0), 1);
             // Two seconds of sound against a fade set to eight: the new current deck can run out
             // while the old one is still fading.
             s.next = test::make_deck(test::track_of_secs(2.0, test::constant(0.4f)), 2);
         },
         blocks_of(9.0)},
        {"corrupt samples, a track reported longer than it is",
         [](MixState& s) {
             test::TrackSpec a = test::track_of_secs(4.0, [](std::uint64_t i) {
                 if (i % 9'001 == 5) return std::pair{std::numeric_limits<float>::quiet_NaN(), 1e20f};
                 return std::pair{0.2f, -0.2f};
             });
             a.duration = TimeSpan{6, 0};
             s.current = test::make_deck(a, 1);
             s.next = test::make_deck(music(3.0, 3), 2);
         },
         blocks_of(8.0)},
        {"pause and microphone with ducking in the middle of a crossfade",
         [](MixState& s) {
             s.start_before_end = 5.0f;
             s.mic_gain = 0.7f;
             s.current = test::make_deck(music(8.0), 1);
             s.next = test::make_deck(music(8.0, 3), 2);
         },
         blocks_of(14.0),
         [](MixState& s, std::size_t b) {
             // The pause lies inside the microphone stretch, so ducking goes on while the decks
             // stand still. Every fifth block delivers 300 samples instead of 512, which varies
             // what the queue holds.
             s.paused = b >= 300 && b < 340;
             s.mic_active = b >= 250 && b < 500;
             if (s.mic_active) feed_mic(s, b, b % 5 == 0 ? 300 : 512);
         }},
        {"a deck playing at another rate than it was opened with, as the phase lock leaves it",
         [](MixState& s) {
             s.current = test::make_deck(music(5.0), 1, 0.96875f);
             // Only `rate` changes; `base_rate` keeps the 0.96875 the deck was made with.
             s.current->rate = 0.9812f;
         },
         blocks_of(5.0)},
        {"auto gain switched off and on, master gain changed",
         [](MixState& s) { s.current = test::make_deck(music(5.0), 1, 1.02f); },
         blocks_of(5.0),
         [](MixState& s, std::size_t b) {
             s.auto_gain = (b / 100) % 2 == 0;
             s.master_gain = b < 300 ? 0.8f : 1.3f;
         }},
    };

    for (const auto& sc : scenarios) {
        // Each renderer has its own state, microphone queue and event channel, so neither can
        // disturb the other.
        test::MixRig fast_rig, ref_rig;
        sc.setup(*fast_rig.state);
        sc.setup(*ref_rig.state);
        MixSource fast(fast_rig.state);
        PerFrameRenderer ref(ref_rig.state);
        for (std::size_t b = 0; b < sc.blocks; ++b) {
            sc.before_block(*fast_rig.state, b);
            sc.before_block(*ref_rig.state, b);
            const auto got = fast.render_block();
            const auto want = ref.render_block();
            for (std::size_t i = 0; i < kBlockSamples; ++i) {
                // Comparing the bits is stricter than ==, which would let 0.0 pass for -0.0.
                if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i])) {
                    FAIL() << sc.name << ": block " << b << " sample " << i << ": " << hex(got[i]) << " against "
                           << hex(want[i]);
                }
            }
            const auto got_events = test::drain(fast_rig.events);
            const auto want_events = test::drain(ref_rig.events);
            // Stops here on unequal counts, because the loop below uses one index for both lists.
            ASSERT_EQ(got_events.size(), want_events.size()) << sc.name << ": block " << b;
            for (std::size_t i = 0; i < got_events.size(); ++i) {
                ASSERT_EQ(describe(got_events[i]), describe(want_events[i])) << sc.name << ": block " << b;
            }
            // States are compared at blocks 0, 16, 32 and so on and after the last, so the block
            // named in a failure may come up to 15 after the one where they parted.
            if (b % 16 == 0 || b + 1 == sc.blocks) {
                ASSERT_EQ(describe(*fast_rig.state), describe(*ref_rig.state)) << sc.name << ": block " << b;
            }
        }
    }
}

}  // namespace
}  // namespace qv
