/*
 * Turns the playback and list state into the transport's button states and texts, and carries out
 * STOP and pause. Both actions change `PlaybackState` at once and send the engine one command,
 * without waiting for an answer. The text functions only read, so they can be called on every
 * frame.
 */
#include "app/controls/transport_actions.h"

#include <cstdio>

#include "app/decks/start.h"

namespace qv {

TransportView transport_view(const ListState& lists, const PlaybackState& playback) {
    TransportView v;
    v.start_enabled = !lists.queue.empty() && !playback.playing;
    v.stop_enabled = playback.playing;
    v.pause_enabled = playback.playing && !playback.loading;
    v.paused = playback.paused;
    // The order decides the word when several flags are set: a track paused while it loads reads
    // as paused.
    if (!playback.playing)
        v.state_word = "停止中";
    else if (playback.paused)
        v.state_word = "一時停止中";
    else if (playback.loading)
        v.state_word = "読み込み中";
    else
        v.state_word = "再生中";
    return v;
}

void stop_clicked(PlaybackState& playback, EngineLink& engine, StatusLine& status) {
    // Events and commands carrying the earlier play id no longer match once this is replaced.
    playback.play_generation = take_play_id(playback);
    engine.send(command::Stop{});  // a gone engine has nothing left to stop
    playback.prepared_next.reset();
    playback.outgoing_view.reset();
    playback.playing = false;
    playback.paused = false;
    playback.cue.reset();
    playback.seek_preview.reset();
    playback.current_on_deck_b = false;
    playback.loading = false;
    playback.position = TimeSpan{};
    playback.current_peaks[0] = playback.current_peaks[1] = 0.0f;
    playback.output_peaks[0] = playback.output_peaks[1] = 0.0f;
    status.status_message = "停止しました。STARTでQUEUEの選択位置から再生します。";
}

void pause_clicked(PlaybackState& playback, EngineLink& engine, StatusLine& status) {
    playback.paused = !playback.paused;
    // Sends the state wanted, not a toggle, so the engine and the view agree whatever the engine
    // had before.
    engine.send(command::SetPaused{playback.paused});
    status.status_message = playback.paused ? "一時停止（配信接続・MCは継続）" : "再開しました";
}

std::string queue_entry_line(const ListState& lists, std::optional<std::size_t> entry) {
    // A position may point past the QUEUE's end, so it is checked before it is used.
    if (!entry || *entry >= lists.queue.size()) return "—";
    const auto idx = library_index_of(lists, lists.queue[*entry]);
    if (!idx) return "—";
    const Track& t = lists.library[*idx];
    return t.artist + " — " + t.title;
}

std::string now_line_text(const ListState& lists, const PlaybackState& playback) {
    return queue_entry_line(lists, playback.queue_position);
}

std::string next_line_text(const ListState& lists, const PlaybackState& playback) {
    const auto p = playback.queue_position;
    // Without a current entry there is no next one. On the last entry, `*p + 1` equals the size
    // and `queue_entry_line` gives the dash.
    if (!p || *p >= lists.queue.size()) return "—";
    return queue_entry_line(lists, *p + 1);
}

std::optional<std::string> crossfade_line_text(const PlaybackState& playback, const MixControls& mix) {
    char buf[64];
    if (playback.outgoing_view) {
        // The current deck is the one being faded to, so the outgoing one is the other. With B
        // current and `fade_progress` 0.4 the line is "A → B 40%".
        const char* from = playback.current_on_deck_b ? "A" : "B";
        const char* to = playback.current_on_deck_b ? "B" : "A";
        std::snprintf(buf, sizeof buf, "%s → %s %.0f%%", from, to,
                      static_cast<double>(playback.fade_progress) * 100.0);
        return buf;
    }
    if (tempo_match_wanted(mix)) {
        std::snprintf(buf, sizeof buf, "次曲 ×%.3f", static_cast<double>(playback.next_tempo));
        return buf;
    }
    return std::nullopt;
}

}  // namespace qv
