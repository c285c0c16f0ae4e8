/*
 * Turns the playback state into the transport's button states and text lines, and applies STOP and
 * PAUSE. The view and line functions only read the application object, while the two click
 * handlers change it and send the engine a matching command. STOP leaves the queue position alone,
 * so the current and next lines still name their entries afterwards.
 */
#include "app/transport_actions.h"

#include <cmath>
#include <cstdio>

#include "app/app_state.h"

namespace qv {

TransportView transport_view(const AppState& app) {
    TransportView v;
    // Pausing leaves playing set, so START stays disabled during a pause.
    v.start_enabled = !app.queue.empty() && !app.playing;
    v.stop_enabled = app.playing;
    v.pause_enabled = app.playing && !app.loading;
    v.paused = app.paused;
    // The order decides which word wins: a track paused while still loading reads as paused.
    if (!app.playing)
        v.state_word = "停止中";
    else if (app.paused)
        v.state_word = "一時停止中";
    else if (app.loading)
        v.state_word = "読み込み中";
    else
        v.state_word = "再生中";
    return v;
}

void stop_clicked(AppState& app) {
    app.play_generation = take_play_id(app);
    (void)app.command_tx.send(command::Stop{});  // a gone engine has nothing left to stop
    app.prepared_next.reset();
    app.outgoing_view.reset();
    app.playing = false;
    app.paused = false;
    app.cue.reset();
    app.seek_preview.reset();
    app.current_on_deck_b = false;
    app.loading = false;
    app.position = TimeSpan{};
    app.current_peaks[0] = app.current_peaks[1] = 0.0f;
    app.output_peaks[0] = app.output_peaks[1] = 0.0f;
    app.status_message = "停止しました。STARTでQUEUEの選択位置から再生します。";
}

void pause_clicked(AppState& app) {
    // The command carries the resulting state, not a request to toggle.
    app.paused = !app.paused;
    (void)app.command_tx.send(command::SetPaused{app.paused});
    app.status_message = app.paused ? "一時停止（配信接続・MCは継続）" : "再開しました";
}

std::string queue_entry_line(const AppState& app, std::optional<std::size_t> entry) {
    // A position past the end of the queue gives a dash instead of an invalid access.
    if (!entry || *entry >= app.queue.size()) return "—";
    const auto idx = library_index_of(app, app.queue[*entry]);
    if (!idx) return "—";
    const Track& t = app.library[*idx];
    return t.artist + " — " + t.title;
}

std::string now_line_text(const AppState& app) { return queue_entry_line(app, app.queue_position); }

std::string next_line_text(const AppState& app) {
    const auto p = app.queue_position;
    if (!p || *p >= app.queue.size()) return "—";
    // On the last entry, say position 2 of 3, this asks for entry 3, which queue_entry_line
    // answers with a dash.
    return queue_entry_line(app, *p + 1);
}

std::optional<std::string> crossfade_line_text(const AppState& app) {
    char buf[64];
    if (app.outgoing_view) {
        // The current track is the incoming one: with it on deck B and a fade progress of 0.25 the
        // line reads "A → B 25%".
        const char* from = app.current_on_deck_b ? "A" : "B";
        const char* to = app.current_on_deck_b ? "B" : "A";
        std::snprintf(buf, sizeof buf, "%s → %s %.0f%%", from, to, static_cast<double>(app.fade_progress) * 100.0);
        return buf;
    }
    // Reached only without a running fade; a next tempo of 1.05 shows as ×1.050.
    if (app.mix_mode == MixMode::Dance && app.tempo_match) {
        std::snprintf(buf, sizeof buf, "次曲 ×%.3f", static_cast<double>(app.next_tempo));
        return buf;
    }
    return std::nullopt;
}

}  // namespace qv
