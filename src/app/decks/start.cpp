/*
 * Starts a queue entry and works out which library track each deck card shows. A start settles the
 * entry and its start position, takes a fresh play id, sets the playback state to loading, and
 * then sends the load, the beat map and any seek under that id. Engine events are later matched
 * against play_generation, so the state and the commands must carry the same id.
 */
#include "app/decks/start.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/path_identity.h"
#include "common/text_decoding.h"

namespace qv {
namespace {

// The file name without its extension, with text that is not valid UTF-8 replaced.
std::string display_stem(const std::string& path) {
    return to_valid_utf8(std::filesystem::path(path).stem().string());
}

}  // namespace

// With highest 7 and generation 5 the result is 8. Taking the larger of the two keeps the id new
// even if the generation is ahead.
PlayId take_play_id(PlaybackState& playback) {
    playback.highest_play_id = std::max(playback.highest_play_id, playback.play_generation) + 1;
    return playback.highest_play_id;
}

void start_queue_playback(ListState& lists, PlaybackState& playback, const MixControls& mix, EngineLink& engine,
                          StatusLine& status) {
    if (lists.queue.empty()) {
        status.status_message = "QUEUEが空です。曲一覧から曲をQUEUEへ追加してください。";
        return;
    }
    std::size_t index = playback.queue_position.value_or(lists.queue_selection.value_or(0));
    // A position beyond the queue is clamped: 4 with 3 entries gives 2. The empty check above has
    // to come first, as size() - 1 would wrap at zero.
    index = std::min(index, lists.queue.size() - 1);
    playback.queue_position = index;
    lists.queue_selection = index;
    const std::string path = lists.queue[index];
    const auto track_index = library_index_of(lists, path);
    const Track* track = track_index ? &lists.library[*track_index] : nullptr;
    const std::string name = track ? track->title : display_stem(path);
    TimeSpan start{};
    if (playback.cue && paths_equal(playback.cue->path, path)) start = playback.cue->position;

    // A start from standstill goes to deck A; while playing, the side the caller has set is kept.
    if (!playback.playing) playback.current_on_deck_b = false;
    playback.paused = false;
    const PlayId id = take_play_id(playback);
    playback.play_generation = id;
    playback.position = start;
    playback.current_peaks[0] = playback.current_peaks[1] = 0.0f;
    playback.prepared_next.reset();
    playback.outgoing_view.reset();
    playback.playing = true;
    playback.loading = true;

    engine.send(command::SetMonitorVolume{mix.monitor_on ? mix.monitor_volume : 0.0f});
    engine.send(command::Load{path, track ? track->bpm : std::nullopt, id});
    playback.current_rate = 1.0f;
    std::optional<SharedBeatMap> beat_map;
    if (track && track->beat_map) beat_map = track->beat_map;
    engine.send(command::SetBeatMap{id, beat_map});
    if (start != TimeSpan{}) engine.send(command::Seek{id, start});
    playback.cue.reset();
    status.status_message = "読み込み中：" + name;
}

std::optional<std::size_t> deck_track_index(const ListState& lists, const PlaybackState& playback, DeckSide side) {
    const bool card_b = side == DeckSide::B;
    if (playback.outgoing_view && playback.outgoing_view->on_deck_b == card_b)
        return library_index_of(lists, playback.outgoing_view->path);
    if (!playback.queue_position || *playback.queue_position >= lists.queue.size()) return std::nullopt;
    const bool active_is_b = playback.playing && playback.current_on_deck_b;
    // The active deck shows the current entry and the other deck the one after it: playing on B at
    // position 2, card B gets entry 2 and card A entry 3.
    const std::size_t entry = *playback.queue_position + (card_b == active_is_b ? 0 : 1);
    if (entry >= lists.queue.size()) return std::nullopt;
    return library_index_of(lists, lists.queue[entry]);
}

}  // namespace qv
