/*
 * Applies what the engine reports to the application state. Waiting events are taken one at a time
 * from the receiver and dispatched by type; an end goes on to the start code and a failed stream
 * output to the stream code. Cases that concern the current track compare the event's play id with
 * play_generation, so late reports about a replaced track change nothing. An automatic switch
 * arrives under the id one above the current one, and accepting it makes that id the new
 * generation.
 */
#include "app/decks/engine_events.h"

#include <algorithm>
#include <string>

#include "app/decks/start.h"
#include "app/state/app_state.h"
#include "app/stream_window/stream_actions.h"
#include "common/overloaded.h"
#include "common/path_identity.h"

namespace qv {
namespace {

// Expects the caller to have matched the play id. A queue entry that the library does not hold
// leaves the title empty, and an event without a duration leaves the library's known one
// untouched.
void on_loaded(AppState& app, const event::Loaded& e) {
    app.loading = false;
    std::string title;
    if (app.queue_position && *app.queue_position < app.queue.size()) {
        if (auto idx = library_index_of(app.lists(), app.queue[*app.queue_position])) {
            Track& t = app.library[*idx];
            if (e.duration) t.duration = e.duration;
            title = t.title;
        }
    }
    app.status_message = "再生：" + title;
}

// With three entries, an end at position 1 gives 2 < 3 and starts entry 2; an end at position 2
// gives 3 < 3, which fails, so playback stops and the position stays on the last entry.
void advance_after_end(AppState& app) {
    if (app.queue_position && *app.queue_position + 1 < app.queue.size()) {
        const std::size_t next = *app.queue_position + 1;
        app.queue_position = next;
        app.queue_selection = next;
        // Flipped while playing is still set: start_queue_playback puts a start from standstill on
        // deck A, which would undo the change.
        app.current_on_deck_b = !app.current_on_deck_b;
        start_queue_playback(app.lists(), app.playback(), app.mix(), app.engine(), app.status());
        return;
    }
    app.playing = false;
    app.loading = false;
    app.output_peaks[0] = app.output_peaks[1] = 0.0f;
    app.status_message = "QUEUEの最終曲の再生が終了しました。";
}

// The outgoing view has to be taken first, since it needs the queue position, play position and
// deck side that the rest of the function overwrites.
void on_switched(AppState& app, const event::Switched& e) {
    const auto& q = app.queue;
    if (app.queue_position && *app.queue_position < q.size())
        app.outgoing_view = OutgoingDeckView{q[*app.queue_position], app.position, app.current_peaks[0],
                                             app.current_peaks[1], app.current_on_deck_b};
    else
        app.outgoing_view.reset();
    // The old rate must move to the outgoing deck before the announced next tempo replaces it.
    app.outgoing_rate = app.current_rate;
    app.current_rate = app.next_tempo;
    app.play_generation = e.play_id;
    if (e.play_id > app.highest_play_id) app.highest_play_id = e.play_id;

    const std::string path = e.path.string();
    std::optional<std::size_t> found;
    // The search starts behind the current entry, so a track queued twice resolves to its later
    // copy: in A, B, A at position 0, a switch to A finds index 2.
    const std::size_t from = app.queue_position ? *app.queue_position + 1 : 0;
    for (std::size_t i = from; i < app.queue.size(); ++i)
        if (paths_equal(app.queue[i], path)) {
            found = i;
            break;
        }
    if (!found) {
        // The track is not queued behind the current entry, so it is inserted there. The minimum
        // keeps the insertion inside a shorter queue: position 5 with 2 entries gives 2, an
        // append.
        const std::size_t at = app.queue_position ? std::min(*app.queue_position + 1, app.queue.size()) : 0;
        app.queue.insert(app.queue.begin() + static_cast<std::ptrdiff_t>(at), path);
        found = at;
    }
    app.queue_position = found;
    app.queue_selection = found;
    app.current_on_deck_b = !app.current_on_deck_b;
    app.position = TimeSpan{};
    app.seek_preview.reset();
    app.loading = false;
    if (auto idx = library_index_of(app.lists(), app.queue[*found]))
        if (e.duration) app.library[*idx].duration = e.duration;
    // With the record gone, prepare_next_track orders the follower of the new track, and sends
    // nothing if there is none.
    app.prepared_next.reset();
    app.status_message = "AUTOMIX：次のデッキへ切り替えました";
}

}  // namespace

void handle_engine_event(AppState& app, EngineEvent event) {
    const PlayId gen = app.play_generation;
    // Every event type has its own case: a new one does not compile until it is handled here.
    std::visit(
        Overloaded{
            [&](const event::Loaded& e) {
                if (e.play_id != gen) return;
                on_loaded(app, e);
                spawn_metadata_update(app.stream(), app.status(), app.lists(), app.playback());
            },
            [&](const event::Progress& e) {
                if (e.play_id != gen) return;
                app.position = e.position;
                app.current_peaks[0] = e.peak_left;
                app.current_peaks[1] = e.peak_right;
            },
            [&](const event::Ended& e) {
                if (e.play_id != gen) return;
                app.current_peaks[0] = app.current_peaks[1] = 0.0f;
                advance_after_end(app);
            },
            [&](const event::LoadFailed& e) {
                if (e.play_id == gen) {
                    app.playing = false;
                    app.loading = false;
                    app.current_peaks[0] = app.current_peaks[1] = 0.0f;
                    app.status_message = "再生できません：" + e.message;
                } else if (e.play_id == gen + 1) {
                    // A failure of the prepared next track only shows its message; the current one
                    // plays on.
                    app.status_message = e.message;
                }
            },
            [&](const event::Switched& e) {
                // prepare_next_track hands out gen + 1. If gen was 4 and a START has since taken
                // 6, a late switch to 5 is refused because 7 is expected.
                if (e.play_id != gen + 1) return;
                on_switched(app, e);
                spawn_metadata_update(app.stream(), app.status(), app.lists(), app.playback());
            },
            [&](const event::OutgoingProgress& e) {
                // No play id is checked here; these reports count only while an outgoing view
                // exists, and a new start clears it.
                if (!app.outgoing_view) return;
                app.outgoing_view->position = e.position;
                app.outgoing_view->peak_left = e.peak_left;
                app.outgoing_view->peak_right = e.peak_right;
            },
            [&](const event::FadeFinished&) {
                app.outgoing_view.reset();
                app.fade_progress = 0.0f;
            },
            [&](const event::FadeProgress& e) { app.fade_progress = e.progress; },
            [&](const event::NextTempo& e) { app.next_tempo = e.ratio; },
            [&](const event::Rates& e) {
                if (e.play_id == gen) app.current_rate = e.rate;
                if (e.outgoing_rate) app.outgoing_rate = *e.outgoing_rate;
            },
            [&](const event::Seeked& e) {
                if (e.play_id == gen) app.position = e.position;
            },
            [&](const event::SeekFailed& e) {
                if (e.play_id == gen) app.status_message = "位置変更できません：" + e.message;
            },
            [&](event::StreamOutputFailed& e) {
                stream_output_failed(app.stream(), app.status(), app.engine(), std::move(e.message));
            },
            [&](const event::Meters& e) {
                if (app.playing || app.mic_on) {
                    app.output_peaks[0] = e.out_left;
                    app.output_peaks[1] = e.out_right;
                } else {
                    app.output_peaks[0] = app.output_peaks[1] = 0.0f;
                }
                app.mic_level = e.mic;
            },
            [&](const event::MicStarted&) { app.status_message = "MC ON：マイクを配信音へミックスします"; },
            [&](const event::MicFailed& e) {
                app.mic_on = false;
                app.status_message = e.message;
            },
        },
        event);
}

void drain_engine_events(AppState& app) {
    // Takes what is waiting until the first empty (or closed) poll; never waits.
    while (auto ev = app.event_rx.try_recv()) handle_engine_event(app, std::move(*ev));
}

}  // namespace qv
