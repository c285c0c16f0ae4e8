/*
 * Appends library tracks to the QUEUE and removes or moves its selected entry, keeping two indices
 * into `queue`, `queue_selection` and `queue_position`, in step with each change. The remove and
 * move edits first ask their own can_ function, so a caller may run them unchecked. While playing,
 * they touch only entries after `queue_position`, so that index goes on naming the same entry.
 * When stopped, a move takes `queue_position` along with the moved entry.
 */
#include "app/lists/queue_edit.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qv {
namespace {

// The selection can be unset or lie past the end, so this must pass before `queue` is read at that
// index.
bool selection_inside(const ListState& lists) {
    return lists.queue_selection && *lists.queue_selection < lists.queue.size();
}

// While playing, nothing up to and including the NOW entry may change.
bool after_now(const PlaybackState& playback, std::size_t index) {
    // With NOW at 2, index 2 is refused and 3 passes. Playing without a position refuses every
    // index.
    return !playback.playing || (playback.queue_position && index > *playback.queue_position);
}

}  // namespace

void add_selection_to_queue(ListState& lists, PlaybackState& playback, StatusLine& status) {
    if (lists.library.empty() || lists.selected_paths.empty()) return;
    std::size_t added = 0;
    // Walking the library, not the selection, gives library order; a selected path the library
    // lacks adds nothing.
    for (const Track& t : lists.library)
        if (lists.selected_paths.contains(t.path)) {
            lists.queue.push_back(t.path);
            ++added;
        }
    if (added == 0) return;
    lists.queue_selection = lists.queue.size() - 1;
    // A position already set is kept, so appending never moves NOW.
    if (!playback.queue_position) playback.queue_position = 0;
    status.status_message = "QUEUEへ" + std::to_string(added) + "曲追加しました";
}

bool can_remove_queue_selection(const ListState& lists, const PlaybackState& playback) {
    return selection_inside(lists) && after_now(playback, *lists.queue_selection);
}

bool can_move_queue_selection_up(const ListState& lists, const PlaybackState& playback) {
    if (!selection_inside(lists) || *lists.queue_selection == 0) return false;
    // While playing, nothing moves above the entry after NOW.
    return !playback.playing || (playback.queue_position && *lists.queue_selection > *playback.queue_position + 1);
}

bool can_move_queue_selection_down(const ListState& lists, const PlaybackState& playback) {
    return selection_inside(lists) && *lists.queue_selection + 1 < lists.queue.size() &&
           after_now(playback, *lists.queue_selection);
}

bool can_play_next(const ListState& lists, const PlaybackState& playback, std::size_t i) {
    return playback.playing && playback.queue_position && i < lists.queue.size() && i > *playback.queue_position;
}

void remove_queue_selection(ListState& lists, PlaybackState& playback, StatusLine& status) {
    if (!can_remove_queue_selection(lists, playback)) return;
    lists.queue.erase(lists.queue.begin() + static_cast<std::ptrdiff_t>(*lists.queue_selection));
    if (lists.queue.empty()) {
        playback.queue_position.reset();
        lists.queue_selection.reset();
    } else {
        const std::size_t last = lists.queue.size() - 1;
        // The index stays, so the selection passes to the entry that followed. Removing the last
        // of five entries moves it from 4 to 3.
        lists.queue_selection = std::min(*lists.queue_selection, last);
        // While playing, the removed entry lay after NOW, so the position is still right.
        if (!playback.playing)
            playback.queue_position = playback.queue_position ? std::min(*playback.queue_position, last) : 0;
    }
    status.status_message = "QUEUEから外しました。元の音楽ファイルと曲一覧は変更していません。";
}

void move_queue_selection_up(ListState& lists, PlaybackState& playback) {
    if (!can_move_queue_selection_up(lists, playback)) return;
    const std::size_t s = *lists.queue_selection;
    std::swap(lists.queue[s - 1], lists.queue[s]);
    lists.queue_selection = s - 1;
    if (!playback.playing) playback.queue_position = s - 1;
}

void move_queue_selection_down(ListState& lists, PlaybackState& playback) {
    if (!can_move_queue_selection_down(lists, playback)) return;
    const std::size_t s = *lists.queue_selection;
    std::swap(lists.queue[s], lists.queue[s + 1]);
    lists.queue_selection = s + 1;
    if (!playback.playing) playback.queue_position = s + 1;
}

}  // namespace qv
