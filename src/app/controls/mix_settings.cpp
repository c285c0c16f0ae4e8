/*
 * Passes the values of `MixControls` on to the engine and to the layout's preferences. The mix
 * settings are sent on each call, while the microphone and the monitor volume are compared with
 * the copy last sent, kept in `MixControls`, and sent only when they differ.
 */
#include "app/controls/mix_settings.h"

#include <utility>

namespace qv {

void keep_mix_prefs_in_layout(const MixControls& mix, LayoutState& layout, Instant now) {
    MixPrefs& prefs = layout.layout.mix;
    // A set `auto_fade` or a missing `start_before_end` also counts as a difference, so such
    // preferences are rewritten once, with `auto_fade` false.
    const bool same = prefs.fade == mix.fade && prefs.drop_db == mix.drop_db && prefs.hold == mix.hold &&
                      prefs.tail == mix.tail && !prefs.auto_fade && prefs.detect == mix.detect &&
                      prefs.start_before_end && *prefs.start_before_end == mix.start_before_end;
    // Stamping without a change would move `layout_changed_at` on every call, and the layout would
    // never rest.
    if (same) return;
    prefs = MixPrefs{false, mix.fade, mix.start_before_end, mix.detect, mix.drop_db, mix.hold, mix.tail};
    layout.layout_changed_at = now;
}

void send_mix_settings(const MixControls& mix, EngineLink& engine) {
    command::SetMixSettings cmd;
    cmd.master_gain = mix.master_level;
    cmd.fade = mix.fade;
    cmd.start_before_end = mix.start_before_end;
    cmd.drop_db = mix.drop_db;
    cmd.hold = mix.hold;
    cmd.tail = mix.tail;
    cmd.auto_gain = mix.auto_gain;
    cmd.tempo_match = tempo_match_wanted(mix);
    cmd.reset_tempo = mix.mix_mode == MixMode::Ballroom;
    cmd.detect = mix.detect;
    engine.send(cmd);
}

void send_mic_settings(MixControls& mix, EngineLink& engine) {
    MicSettings wanted{mix.mic_device, mix.mic_gain, mix.mic_on};
    const auto& last = mix.last_sent_mic;
    if (last && last->enabled == wanted.enabled && last->gain == wanted.gain && last->device == wanted.device) return;
    engine.send(command::SetMic{wanted.device, wanted.gain, wanted.enabled});
    // Moved only now: the command above needed its own copy of the name.
    mix.last_sent_mic = std::move(wanted);
}

void send_monitor_volume(MixControls& mix, EngineLink& engine) {
    // Muted is sent as volume 0, so unmuting brings the slider's value back.
    const float wanted = mix.monitor_on ? mix.monitor_volume : 0.0f;
    if (mix.last_sent_monitor_volume && *mix.last_sent_monitor_volume == wanted) return;
    engine.send(command::SetMonitorVolume{wanted});
    mix.last_sent_monitor_volume = wanted;
}

}  // namespace qv
