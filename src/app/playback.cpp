/*
 * Selects library rows, appends them to the QUEUE, starts playback of a QUEUE entry and finds the
 * library track behind each deck card. Selected paths feed `queue`, `queue_position` picks what
 * starts, and the engine hears of a start through commands sent over `command_tx`. Each start
 * takes a fresh play id, which its load, beat map and seek commands carry.
 */
#include "app/app_state.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "common/path_identity.h"
#include "common/text_decoding.h"

namespace qv {
namespace {

void send(AppState& app, EngineCommand command) { (void)app.command_tx.send(std::move(command)); }

// The file name without its extension, with text that is not valid UTF-8 replaced.
std::string display_stem(const std::string& path) {
    return to_valid_utf8(std::filesystem::path(path).stem().string());
}

}  // namespace

PlayId take_play_id(AppState& app) {
    // Starting from the larger counter keeps the new id above both: 7 and 9 give 10.
    app.highest_play_id = std::max(app.highest_play_id, app.play_generation) + 1;
    return app.highest_play_id;
}

void select_library_row(AppState& app, std::size_t row, Modifiers mods) {
    if (row >= app.library.size()) return;
    const std::string& path = app.library[row].path;
    const bool command = mods.ctrl || mods.command;
    if (mods.shift) {
        // Without an anchor, or with one the library lacks, the range is the clicked row alone.
        std::size_t start = row;
        if (app.selection_anchor)
            if (auto idx = library_index_of(app, *app.selection_anchor)) start = *idx;
        if (!command) app.selected_paths.clear();
        const auto [lo, hi] = std::minmax(start, row);
        for (std::size_t i = lo; i <= hi; ++i) app.selected_paths.insert(app.library[i].path);
        app.library_cursor = row;
        return;
    }
    if (command) {
        app.selected_paths.toggle(path);
        // The anchor moves here even when the toggle takes the row out of the selection.
        app.selection_anchor = path;
        app.library_cursor = row;
        return;
    }
    app.selected_paths.clear();
    app.selected_paths.insert(path);
    app.selection_anchor = path;
    app.library_cursor = row;
}

void add_selection_to_queue(AppState& app) {
    if (app.library.empty() || app.selected_paths.empty()) return;
    std::size_t added = 0;
    for (const Track& t : app.library)
        if (app.selected_paths.contains(t.path)) {
            app.queue.push_back(t.path);
            ++added;
        }
    if (added == 0) return;
    app.queue_selection = app.queue.size() - 1;
    if (!app.queue_position) app.queue_position = 0;
    app.status_message = "QUEUEへ" + std::to_string(added) + "曲追加しました";
}

void start_queue_playback(AppState& app) {
    if (app.queue.empty()) {
        app.status_message = "QUEUEが空です。曲一覧から曲をQUEUEへ追加してください。";
        return;
    }
    // The position wins over the selection, and entry 0 is the last resort. The clamp below
    // catches an index past the end: 6 in a queue of 4 becomes 3.
    std::size_t index = app.queue_position.value_or(app.queue_selection.value_or(0));
    index = std::min(index, app.queue.size() - 1);
    app.queue_position = index;
    app.queue_selection = index;
    const std::string path = app.queue[index];
    const auto track_index = library_index_of(app, path);
    // A queued path may be missing from the library. It still plays, named after its file, with no
    // tempo and an empty beat map.
    const Track* track = track_index ? &app.library[*track_index] : nullptr;
    const std::string name = track ? track->title : display_stem(path);
    TimeSpan start{};
    // A cue counts only for the track it was set on, yet any start clears it further down.
    if (app.cue && paths_equal(app.cue->path, path)) start = app.cue->position;

    // A start from standstill goes to deck A; a restart while playing keeps the current deck.
    if (!app.playing) app.current_on_deck_b = false;
    app.paused = false;
    const PlayId id = take_play_id(app);
    app.play_generation = id;
    app.position = start;
    app.current_peaks[0] = app.current_peaks[1] = 0.0f;
    app.prepared_next.reset();
    app.outgoing_view.reset();
    app.playing = true;
    app.loading = true;

    send(app, command::SetMonitorVolume{app.monitor_on ? app.monitor_volume : 0.0f});
    send(app, command::Load{path, track ? track->bpm : std::nullopt, id});
    app.current_rate = 1.0f;
    std::optional<SharedBeatMap> beat_map;
    if (track && track->beat_map) beat_map = track->beat_map;
    // Sent even when empty, so each new play id gets its own answer about the beat map.
    send(app, command::SetBeatMap{id, beat_map});
    if (start != TimeSpan{}) send(app, command::Seek{id, start});
    app.cue.reset();
    app.status_message = "読み込み中：" + name;
}

std::optional<std::size_t> deck_track_index(const AppState& app, DeckSide side) {
    const bool card_b = side == DeckSide::B;
    // An outgoing track holds its card before the queue is consulted.
    if (app.outgoing_view && app.outgoing_view->on_deck_b == card_b)
        return library_index_of(app, app.outgoing_view->path);
    if (!app.queue_position || *app.queue_position >= app.queue.size()) return std::nullopt;
    const bool active_is_b = app.playing && app.current_on_deck_b;
    // The active card shows the entry at the position, the other card the one after it. Playing on
    // deck B at position 3, card B gets entry 3 and card A entry 4. When stopped, A counts as
    // active.
    const std::size_t entry = *app.queue_position + (card_b == active_is_b ? 0 : 1);
    if (entry >= app.queue.size()) return std::nullopt;
    return library_index_of(app, app.queue[entry]);
}

}  // namespace qv
