/*
 * Sends the application's mix, microphone, monitor and next-track settings to the engine as
 * commands. Microphone, monitor volume and next track each keep a record of what was last sent and
 * stay silent while it still matches. Mix settings go out on every call; the comparison there only
 * decides whether the saved layout preferences are renewed and the time of that change noted.
 */
#include "app/app_state.h"

#include "common/path_identity.h"

namespace qv {
namespace {

// The result is discarded, so callers do not learn whether the command was accepted.
void send(AppState& app, EngineCommand command) { (void)app.command_tx.send(std::move(command)); }

// Optional tempos are equal when both are absent or both hold equal numbers (NaN never equals).
bool same_tempo(std::optional<float> a, std::optional<float> b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// The tempo-match switch counts only in Dance mode; in any other mode it is sent as off, whatever
// its setting.
bool tempo_flag(const AppState& app) { return app.mix_mode == MixMode::Dance && app.tempo_match; }

const Track* track_for(const AppState& app, const std::string& path) {
    auto idx = library_index_of(app, path);
    return idx ? &app.library[*idx] : nullptr;
}

std::optional<SharedBeatMap> beat_map_of(const Track* t) {
    if (t && t->beat_map) return t->beat_map;
    return std::nullopt;
}

}  // namespace

void send_mix_settings(AppState& app) {
    MixPrefs& prefs = app.layout.mix;
    // A saved auto_fade that is set, or a missing start_before_end, also counts as a difference.
    // The rewrite stores false and a concrete value, so neither triggers it again on the next
    // call.
    const bool same = prefs.fade == app.fade && prefs.drop_db == app.drop_db && prefs.hold == app.hold &&
                      prefs.tail == app.tail && !prefs.auto_fade && prefs.detect == app.detect &&
                      prefs.start_before_end && *prefs.start_before_end == app.start_before_end;
    if (!same) {
        prefs = MixPrefs{false, app.fade, app.start_before_end, app.detect, app.drop_db, app.hold, app.tail};
        app.layout_changed_at = app.platform.now();
    }
    command::SetMixSettings cmd;
    cmd.master_gain = app.master_level;
    cmd.fade = app.fade;
    cmd.start_before_end = app.start_before_end;
    cmd.drop_db = app.drop_db;
    cmd.hold = app.hold;
    cmd.tail = app.tail;
    cmd.auto_gain = app.auto_gain;
    cmd.tempo_match = tempo_flag(app);
    cmd.reset_tempo = app.mix_mode == MixMode::Ballroom;
    cmd.detect = app.detect;
    send(app, cmd);
}

void send_mic_settings(AppState& app) {
    MicSettings wanted{app.mic_device, app.mic_gain, app.mic_on};
    // Gain and device are compared even with the microphone off, so a change made then is still
    // sent.
    if (app.last_sent_mic && app.last_sent_mic->enabled == wanted.enabled && app.last_sent_mic->gain == wanted.gain &&
        app.last_sent_mic->device == wanted.device)
        return;
    send(app, command::SetMic{wanted.device, wanted.gain, wanted.enabled});
    app.last_sent_mic = std::move(wanted);
}

void send_monitor_volume(AppState& app) {
    // Monitor off is sent as volume 0, so moving the volume while it is off compares 0 with 0 and
    // sends nothing.
    const float wanted = app.monitor_on ? app.monitor_volume : 0.0f;
    if (app.last_sent_monitor_volume && *app.last_sent_monitor_volume == wanted) return;
    send(app, command::SetMonitorVolume{wanted});
    app.last_sent_monitor_volume = wanted;
}

void prepare_next_track(AppState& app) {
    if (!app.playing || app.loading) return;
    const PlayId gen = app.play_generation;
    const auto p = app.queue_position;
    std::optional<std::string> next;
    if (p && *p + 1 < app.queue.size()) next = app.queue[*p + 1];
    const Track* next_track = next ? track_for(app, *next) : nullptr;
    const Track* current_track = (p && *p < app.queue.size()) ? track_for(app, app.queue[*p]) : nullptr;
    const std::optional<float> next_bpm = next_track ? next_track->bpm : std::nullopt;
    const std::optional<float> current_bpm = current_track ? current_track->bpm : std::nullopt;
    const bool flag = tempo_flag(app);

    bool send_now = false;
    if (next) {
        const auto& prev = app.prepared_next;
        // Any single difference triggers a new order. The play generation is among them because
        // the order names the ids of both decks: generation 7 prepares 8.
        send_now = !prev || prev->play_generation != gen || !paths_equal(prev->path, *next) ||
                   prev->tempo_match != flag || !same_tempo(prev->next_bpm, next_bpm) ||
                   !same_tempo(prev->current_bpm, current_bpm) || prev->library_revision != app.library_revision;
    } else {
        // With no follower, an order with an unset path is sent, and only if an earlier order is
        // still on record.
        send_now = app.prepared_next.has_value();
    }
    if (!send_now) return;

    send(app, command::SetBpm{current_bpm, gen});
    send(app, command::SetBeatMap{gen, beat_map_of(current_track)});
    command::PrepareNext prepare;
    if (next) prepare.path = *next;
    prepare.bpm = next_bpm;
    prepare.current_id = gen;
    prepare.next_id = gen + 1;
    prepare.beat_map = beat_map_of(next_track);
    send(app, std::move(prepare));
    // The next deck's id counts as handed out: a later START or STOP must take one above it.
    if (gen + 1 > app.highest_play_id) app.highest_play_id = gen + 1;

    if (next)
        app.prepared_next = PreparedNext{*next, next_bpm, current_bpm, gen, flag, app.library_revision};
    else
        app.prepared_next.reset();
}

}  // namespace qv
