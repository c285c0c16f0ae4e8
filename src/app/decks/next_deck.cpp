/*
 * Keeps the engine informed of the track that follows the playing one. A call gathers the next
 * path, both tempos and the tempo-match wish, compares them with the last order recorded in
 * prepared_next, and returns early if nothing differs. Otherwise it sends the current track's
 * tempo and beat map, then the order itself, and renews the record.
 */
#include "app/decks/next_deck.h"

#include <optional>
#include <string>

#include "common/path_identity.h"

namespace qv {
namespace {

// Optional tempos are equal when both are absent or both hold equal numbers (NaN never equals).
bool same_tempo(std::optional<float> a, std::optional<float> b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// The pointer leads into lists.library and holds only until that library changes; null means the
// path is not in it.
const Track* track_for(const ListState& lists, const std::string& path) {
    auto idx = library_index_of(lists, path);
    return idx ? &lists.library[*idx] : nullptr;
}

std::optional<SharedBeatMap> beat_map_of(const Track* t) {
    if (t && t->beat_map) return t->beat_map;
    return std::nullopt;
}

}  // namespace

void prepare_next_track(PlaybackState& playback, const ListState& lists, const MixControls& mix, EngineLink& engine) {
    if (!playback.playing || playback.loading) return;
    const PlayId gen = playback.play_generation;
    const auto p = playback.queue_position;
    const auto& queue = lists.queue;
    std::optional<std::string> next;
    if (p && *p + 1 < queue.size()) next = queue[*p + 1];
    const Track* next_track = next ? track_for(lists, *next) : nullptr;
    const Track* current_track = (p && *p < queue.size()) ? track_for(lists, queue[*p]) : nullptr;
    const std::optional<float> next_bpm = next_track ? next_track->bpm : std::nullopt;
    const std::optional<float> current_bpm = current_track ? current_track->bpm : std::nullopt;
    const bool flag = tempo_match_wanted(mix);

    bool send_now = false;
    if (next) {
        const auto& prev = playback.prepared_next;
        // A new library revision alone is enough to send again, even with an equal path and equal
        // tempos.
        send_now = !prev || prev->play_generation != gen || !paths_equal(prev->path, *next) ||
                   prev->tempo_match != flag || !same_tempo(prev->next_bpm, next_bpm) ||
                   !same_tempo(prev->current_bpm, current_bpm) || prev->library_revision != lists.library_revision;
    } else {
        // Without a follower, an order goes out only if one was recorded before; its path stays
        // unset, and clearing the record afterwards keeps the next call silent.
        send_now = playback.prepared_next.has_value();
    }
    if (!send_now) return;

    engine.send(command::SetBpm{current_bpm, gen});
    engine.send(command::SetBeatMap{gen, beat_map_of(current_track)});
    command::PrepareNext prepare;
    if (next) prepare.path = *next;
    prepare.bpm = next_bpm;
    prepare.current_id = gen;
    prepare.next_id = gen + 1;
    prepare.beat_map = beat_map_of(next_track);
    engine.send(std::move(prepare));
    // The next deck's id counts as handed out: a later START or STOP must take one above it.
    if (gen + 1 > playback.highest_play_id) playback.highest_play_id = gen + 1;

    if (next)
        playback.prepared_next = PreparedNext{*next, next_bpm, current_bpm, gen, flag, lists.library_revision};
    else
        playback.prepared_next.reset();
}

}  // namespace qv
